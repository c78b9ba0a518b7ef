// A one-shot timer that writes one fixed line to standard error if it is still armed when its
// delay has passed. It is what warns about a random read that blocks: the read waits in the
// kernel, and the timer is the only thing that runs meanwhile.
//
// Writing the line takes one system call and nothing else: no allocation, no lock, no thread with
// a stack of its own. So it works where the read runs (on the secret region's small stack) and
// whatever memory or address space is left.
#pragma once

#include <chrono>
#include <string_view>

namespace pwmill::platform {

class WarningTimer {
public:
    // Arms the timer, for the calling thread: where the system delivers the warning by a signal,
    // it is this thread that takes it. `line` (its line feed included) must stay as it is until
    // the timer is gone. When the system cannot arm a timer, there is no warning, and nothing
    // else changes.
    WarningTimer(std::chrono::milliseconds delay, std::string_view line) noexcept;
    // Disarms it, on the thread that armed it: once this returns, the line is not written any
    // more.
    ~WarningTimer();

    WarningTimer(const WarningTimer&) = delete;
    WarningTimer& operator=(const WarningTimer&) = delete;

private:
    void* state_ = nullptr; // the system's own record of the timer, where it needs one
};

} // namespace pwmill::platform
