// A long wait of the work inside the secret region, timed by the thread that waits for the work.
//
// Why that thread, and no timer: it waits for the work anyway, on the caller's own stack, and a
// wait for a condition with a deadline needs no signal, no timer, no thread and no memory. A timer
// would end in a signal, and a process's signal mask, dispositions and pending alarms are the
// caller's: inherited through exec, they could block, ignore or stand in for a private timer's
// signal. Nothing here touches them.
//
// One region at a time is watched: the program runs one. Everything below is guarded by the lock.
#include <chrono>
#include <optional>
#include <string_view>

#include "pwmill/secret_guard/secret_guard.hpp"
#include "region_watch.hpp"
#include "watch_system.hpp"

namespace pwmill {
namespace {

struct Watch {
    bool watching = false; // a region's caller times the work's waits
    bool done = false;     // the work has returned
    bool waiting = false;  // the work is in a marked wait
    bool warned = false;   // that wait's line is written
    watch_system::Instant deadline{};
    std::string_view line; // the work's, valid while it waits: it ends the wait under the lock
};

Watch watch;

class Locked {
public:
    Locked() noexcept { watch_system::lock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked() { watch_system::unlock(); }
};

} // namespace

WatchedWait::WatchedWait(std::chrono::milliseconds delay, std::string_view line) noexcept {
    const Locked locked;
    if (!watch.watching || watch.done || watch.waiting) {
        return;
    }
    watch.waiting = true;
    watch.warned = false;
    watch.deadline = watch_system::now() + delay;
    watch.line = line;
    marked_ = true;
    watch_system::wake();
}

WatchedWait::~WatchedWait() {
    if (!marked_) {
        return;
    }
    // Under the lock, so a line being written is whole before the work lets go of it.
    const Locked locked;
    watch.waiting = false;
    watch.line = {};
}

namespace region_watch {

void start() noexcept {
    const Locked locked;
    watch = {};
    watch.watching = true;
}

void cancel() noexcept {
    const Locked locked;
    watch = {};
}

void work_done() noexcept {
    const Locked locked;
    watch.done = true;
    watch_system::wake();
}

void watch_until_done() noexcept {
    const Locked locked;
    while (!watch.done) {
        if (!watch.waiting || watch.warned) {
            watch_system::wait(std::nullopt);
        } else if (watch_system::now() < watch.deadline) {
            watch_system::wait(watch.deadline);
        } else {
            watch_system::write_standard_error(watch.line);
            watch.warned = true;
        }
    }
    watch = {};
}

} // namespace region_watch
} // namespace pwmill
