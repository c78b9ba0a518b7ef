// A random read that may have to wait, with a warning once it has waited for the delay.
//
// The source is asked first without waiting, which answers at once on every system that has
// been up for more than a moment. Only when it would have to wait is it read waiting: in the
// kernel's blocking call, which on Linux does more than wait, as it generates entropy to seed the
// generator for a caller that waits. Asked only without waiting, a read could wait for someone
// else to seed the kernel, for as long as that takes.
//
// The blocking read cannot warn by itself: it marks its wait, and the thread that waits for the
// secret region's work writes the fixed line once if the read has not returned by then
// (WatchedWait, secret_guard.hpp). The line is made before the wait, in a buffer of its own, so
// that the warning needs no memory at all.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "pwmill/platform/random_source.hpp"
#include "pwmill/secret_guard/secret_guard.hpp"

namespace pwmill::platform {
namespace {

constexpr std::string_view warning_text =
    ": blocked for 60 seconds waiting to read random data from the kernel\n";

// "<source name><warning_text>", the name cut short if it would not fit.
class WarningLine {
public:
    explicit WarningLine(std::string_view source_name) {
        const std::size_t name_length =
            std::min(source_name.size(), buffer_.size() - warning_text.size());
        char* end = std::copy_n(source_name.data(), name_length, buffer_.data());
        end = std::copy(warning_text.begin(), warning_text.end(), end);
        length_ = static_cast<std::size_t>(end - buffer_.data());
    }
    std::string_view text() const { return {buffer_.data(), length_}; }

private:
    std::array<char, 128> buffer_{};
    std::size_t length_ = 0;
};

} // namespace

std::optional<std::string> read_with_block_warning(const RandomSource& source,
                                                   std::span<unsigned char> destination,
                                                   std::chrono::milliseconds delay) {
    if (source.read_without_waiting) {
        ImmediateRead attempt = source.read_without_waiting(destination);
        if (!attempt.would_wait) {
            return std::move(attempt.failure);
        }
    }
    const WarningLine line(source.name);
    const WatchedWait wait(delay, line.text());
    return source.read(destination);
}

} // namespace pwmill::platform
