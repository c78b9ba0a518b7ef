#include <cstring>
#include <string>
#include <vector>

#include "pwmill/platform/command_line.hpp"
#include "pwmill/secret_guard/secret_guard.hpp"

namespace pwmill::platform {

std::vector<Argument> command_line_arguments(int argc, char** argv) {
    std::vector<Argument> arguments;
    // Reserved up front, so that growing the list never leaves a stray copy of a password behind.
    arguments.reserve(argv == nullptr || argc < 0 ? 0 : static_cast<std::size_t>(argc));
    for (int index = 0; argv != nullptr && index < argc && argv[index] != nullptr; ++index) {
        arguments.push_back({argv[index], static_cast<std::size_t>(index)});
    }
    return arguments;
}

void conceal_arguments_from(int argc, char** argv, std::size_t origin) noexcept {
    // /proc/PID/cmdline reads this very memory; zero bytes keep the other arguments in place.
    for (std::size_t index = origin;
         argv != nullptr && argc > 0 && index < static_cast<std::size_t>(argc) &&
         argv[index] != nullptr;
         ++index) {
        secure_clear(argv[index], std::strlen(argv[index]));
    }
}

void conceal_all_arguments(int argc, char** argv) noexcept {
    conceal_arguments_from(argc, argv, 1);
}

} // namespace pwmill::platform
