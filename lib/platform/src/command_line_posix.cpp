#include <cstring>
#include <string>
#include <vector>

#include "pwmill/platform/command_line.hpp"
#include "pwmill/secure_clear/secure_clear.hpp"

namespace pwmill::platform {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    // Reserved up front, so that growing the list never leaves a stray copy of a password behind.
    arguments.reserve(argv == nullptr || argc < 0 ? 0 : static_cast<std::size_t>(argc));
    for (int index = 0; argv != nullptr && index < argc && argv[index] != nullptr; ++index) {
        arguments.emplace_back(argv[index]);
    }
    return arguments;
}

void conceal_argument(int argc, char** argv, std::size_t index) {
    if (argv == nullptr || index >= static_cast<std::size_t>(argc) || argv[index] == nullptr) {
        return;
    }
    // /proc/PID/cmdline reads this very memory; zero bytes keep the other arguments in place.
    secure_clear(argv[index], std::strlen(argv[index]));
}

} // namespace pwmill::platform
