// A random read that may have to wait, with a warning once it has waited for the delay.
//
// No thread times the wait: the source is asked without waiting, and while it would have to wait
// it is asked again after a short pause, until it answers. The warning is written once, by the
// same loop, when the delay has passed. A thread would need a stack of its own (megabytes of
// address space), and where that cannot be had the warning would be lost; this way it needs
// nothing but the clock.
//
// The warning is a courtesy: nothing about it may end the run. A failure while warning only leaves
// the warning unwritten.
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "pwmill/platform/random_source.hpp"

namespace pwmill::platform {
namespace {

// Short beside the delay and the wait a seeding takes, long beside a system call: a read waits at
// most this much longer than the source.
constexpr std::chrono::milliseconds pause_between_asks{20};

void warn_blocked(std::string_view source_name, const std::function<void(std::string_view)>& warn) {
    // The text is made only when it is needed, here, so that a read that returns in time
    // allocates nothing for it.
    try {
        std::string warning(source_name);
        warning.append(": blocked for 60 seconds waiting to read random data from the kernel");
        warn(warning);
    } catch (...) { // whatever building or writing it threw: the warning is left unwritten
    }
}

} // namespace

std::optional<std::string>
read_with_block_warning(const RandomSource& source, std::span<unsigned char> destination,
                        std::chrono::milliseconds delay,
                        const std::function<void(std::string_view)>& warn) {
    if (!source.read_without_waiting) {
        return source.read(destination);
    }
    const auto started = std::chrono::steady_clock::now();
    bool warned = false;
    for (;;) {
        ImmediateRead attempt = source.read_without_waiting(destination);
        if (!attempt.would_wait) {
            return std::move(attempt.failure);
        }
        if (!warned && std::chrono::steady_clock::now() - started >= delay) {
            warned = true;
            warn_blocked(source.name, warn);
        }
        std::this_thread::sleep_for(pause_between_asks);
    }
}

} // namespace pwmill::platform
