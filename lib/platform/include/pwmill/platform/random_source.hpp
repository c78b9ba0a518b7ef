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

// What a read that may not wait came to: either the source would first have to wait for entropy
// (nothing is read then), or the outcome of a whole read, as a RandomReader returns it.
struct ImmediateRead {
    bool would_wait = false;
    std::optional<std::string> failure;
};

// One attempt to fill the destination completely that returns at once.
using ImmediateRandomReader = std::function<ImmediateRead(std::span<unsigned char> destination)>;

struct RandomSource {
    // Prefixes messages about the source ("getrandom", ...).
    std::string_view name;
    // Reads, waiting as long as the source needs.
    RandomReader read;
    // Reads only if the source can answer at once; otherwise says that it would have to wait.
    // Empty for a source that cannot tell.
    ImmediateRandomReader read_without_waiting;
};

// The system source of this platform. Its readers retry short reads and interruptions until every
// byte has come, and its failures read "<call>: <reason>".
RandomSource system_random_source();

// Fills `destination` from `source`. A source that can tell is asked first without waiting; when
// it would have to wait, or cannot tell, it is read waiting, and the wait is marked for the secret
// region's caller to time (WatchedWait, secret_guard.hpp): run inside the region, if the read has
// not returned once `delay` has passed, the line
// "<source name>: blocked for 60 seconds waiting to read random data from the kernel" goes to
// standard error, once, and the read goes on waiting. A read that returns in time writes nothing.
// Nothing about the warning allocates, starts a thread or uses a signal, and a failure to warn
// changes nothing.
std::optional<std::string> read_with_block_warning(const RandomSource& source,
                                                   std::span<unsigned char> destination,
                                                   std::chrono::milliseconds delay);

inline constexpr std::chrono::milliseconds block_warning_delay{60'000};

} // namespace pwmill::platform
