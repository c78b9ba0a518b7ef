// The warning timer as an interval timer (ITIMER_REAL, one shot) and its SIGALRM handler, which
// writes the line with write(2), a call that is safe in a handler. The signal interrupts the
// blocking read, which the kernel restarts (SA_RESTART) and the readers retry on EINTR anyway.
//
// The program's own: it arms no other timer and handles no other SIGALRM. What was there before
// is put back as it was when the timer is disarmed.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <ratio>
#include <string_view>
#include <sys/time.h>
#include <unistd.h>

#include "warning_timer.hpp"

namespace pwmill::platform {
namespace {

// What the handler writes. Set before the timer is armed; lock-free, so the handler may read it.
std::atomic<const char*> pending_line{nullptr};
std::atomic<std::size_t> pending_length{0};

extern "C" void write_pending_line(int) {
    const int saved_errno = errno;
    const char* text = pending_line.exchange(nullptr);
    std::size_t left = pending_length.load();
    while (text != nullptr && left > 0) {
        const ssize_t count = ::write(STDERR_FILENO, text, left);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break; // nowhere to report a failed warning: it is left out
        }
        text += count;
        left -= static_cast<std::size_t>(count);
    }
    errno = saved_errno;
}

// What arming replaced, to be put back.
struct Previous {
    struct sigaction action;
    itimerval timer;
};

itimerval one_shot(std::chrono::milliseconds delay) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(delay - seconds);
    itimerval value{};
    value.it_value.tv_sec = static_cast<time_t>(seconds.count());
    value.it_value.tv_usec = static_cast<suseconds_t>(micros.count());
    if (value.it_value.tv_sec == 0 && value.it_value.tv_usec == 0) {
        value.it_value.tv_usec = 1; // a zero value would disarm it
    }
    return value;
}

// One timer at a time; a second one, which the program never arms, is refused. A whole word: a
// one-byte exchange needs libatomic on some processors (RISC-V with GCC 12).
Previous previous;
std::atomic<int> armed{0};

} // namespace

WarningTimer::WarningTimer(std::chrono::milliseconds delay, std::string_view line) noexcept {
    if (armed.exchange(1) != 0) {
        return;
    }
    pending_length.store(line.size());
    pending_line.store(line.data());
    struct sigaction action {};
    action.sa_handler = write_pending_line;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    if (::sigaction(SIGALRM, &action, &previous.action) != 0) {
        pending_line.store(nullptr);
        armed.store(0);
        return;
    }
    const itimerval value = one_shot(delay);
    if (::setitimer(ITIMER_REAL, &value, &previous.timer) != 0) {
        ::sigaction(SIGALRM, &previous.action, nullptr);
        pending_line.store(nullptr);
        armed.store(0);
        return;
    }
    state_ = &previous;
}

WarningTimer::~WarningTimer() {
    if (state_ == nullptr) {
        return;
    }
    // Stopped first: a signal already due is delivered, to this handler, as setitimer returns;
    // none can come after that, so the handler can go and the line can be let go of.
    const itimerval stopped{};
    ::setitimer(ITIMER_REAL, &stopped, nullptr);
    pending_line.store(nullptr);
    ::sigaction(SIGALRM, &previous.action, nullptr);
    ::setitimer(ITIMER_REAL, &previous.timer, nullptr);
    armed.store(0);
}

} // namespace pwmill::platform
