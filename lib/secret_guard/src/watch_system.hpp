// What timing a wait asks of the system: one lock with one condition, a clock that a change of
// the system's time does not move, and a write to standard error that needs no buffer. Nothing
// here allocates, starts a thread or uses a signal. One backend file per operating system.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace pwmill::watch_system {

// Since some fixed point in the past; only differences mean anything.
using Instant = std::chrono::nanoseconds;

Instant now() noexcept;

void lock() noexcept;
void unlock() noexcept;

// Wakes the thread in wait(), if any.
void wake() noexcept;

// Called with the lock held: lets it go, sleeps until wake() or `deadline` (none: no deadline),
// and takes it again. It may also return early, for no reason.
void wait(std::optional<Instant> deadline) noexcept;

// The whole text, unless standard error fails; a failure has nowhere to be reported.
void write_standard_error(std::string_view text) noexcept;

} // namespace pwmill::watch_system
