// Texts fixed when the program is built: the definitions are generated into the build folder at
// each build (cmake/VersionStamp.cmake), so a new commit relinks only the program.
#pragma once

#include <string_view>

namespace pwmill {

// Operating system and architecture, e.g. "linux/amd64".
std::string_view platform_text();

// Source revision, build date and time, e.g. "1a2b3c4.20261215.031500".
std::string_view version_text();

} // namespace pwmill
