// The operating system's source of cryptographically secure random bytes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pwmill::platform {

// One attempt to fill the destination completely; returns the failure's message, or nothing.
using RandomReader =
    std::function<std::optional<std::string>(std::span<unsigned char> destination)>;

// The system source of this platform: a reader that retries short reads and interruptions until
// every byte has come, and whose failures read "<call>: <reason>".
RandomReader system_random_reader();

// The name that prefixes messages about the system source ("getrandom", ...).
std::string_view system_random_name();

// Runs `reader`; if it has not returned after `delay`, calls `warn` once with the warning line
// (without its line feed) while the read goes on waiting. A read that returns in time cancels it.
std::optional<std::string>
read_with_block_warning(const RandomReader& reader, std::span<unsigned char> destination,
                        std::string_view source_name, std::chrono::milliseconds delay,
                        const std::function<void(std::string_view)>& warn);

inline constexpr std::chrono::milliseconds block_warning_delay{60'000};

} // namespace pwmill::platform
