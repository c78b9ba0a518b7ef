// The program a test of the built tool starts: the one this build made, or the build that
// PWMILL_PROGRAM names (a release executable, or an older build to show a test failing).
#pragma once

#include <cstdlib>
#include <string>

namespace pwmill::test_support {

inline std::string program_under_test(const char* built) {
    const char* other = std::getenv("PWMILL_PROGRAM");
    return other != nullptr && *other != '\0' ? other : built;
}

} // namespace pwmill::test_support
