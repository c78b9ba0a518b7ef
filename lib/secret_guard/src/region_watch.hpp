// The secret region's side of a WatchedWait (secret_guard.hpp): the caller's thread, which waits
// for the work's thread anyway, times the work's marked waits while it waits for it to end.
#pragma once

namespace pwmill::region_watch {

// Before the work's thread starts: from now on, its marked waits are timed.
void start() noexcept;

// When no thread could be started after all: the work runs on the caller's own thread, and no one
// is there to time its waits.
void cancel() noexcept;

// On the work's thread, once the work has returned.
void work_done() noexcept;

// On the caller's thread, after start(): returns once work_done() has been called, having written
// the line of each marked wait that outlasted its delay, once, meanwhile.
void watch_until_done() noexcept;

} // namespace pwmill::region_watch
