// The process's argument list, program name first, each argument as the bytes the tool works on.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pwmill::platform {

// Where the platform hands over one command-line text (Windows), it is converted to UTF-8 and
// split here; elsewhere argv is copied as it stands. An empty list stays empty.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Overwrites argument `index` in the process's own argument memory, so that other users' process
// listings stop showing it. Does nothing where the platform does not allow it.
void conceal_argument(int argc, char** argv, std::size_t index);

} // namespace pwmill::platform
