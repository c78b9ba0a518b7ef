// The warning timer as a one-shot POSIX timer whose SIGALRM goes to the thread that armed it, the
// one that makes the blocking read (Linux's SIGEV_THREAD_ID), and a handler that writes the line
// with write(2), a call that is safe in a handler. The signal interrupts the read, which the
// kernel restarts (SA_RESTART) and the readers retry on EINTR anyway.
//
// Why a timer of its own aimed at this thread, not the process's interval timer: that one's
// signal is the process's, and Linux hands it to the main thread, which waits for this one. Were
// the timer due just as the read returns, this thread could put the previous action back (for
// SIGALRM by default, the end of the process) before the main thread had taken the signal, and the
// handler could read the line while it was being let go of. A signal aimed at this thread is
// taken by this thread, as the call that deletes the timer returns at the latest, while the
// handler is still in place; the process's own interval timer is left alone.
//
// The program's own: it handles no other SIGALRM. The previous action is put back as it was when
// the timer is disarmed.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <ratio>
#include <string_view>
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

// What arming made and what it replaced, to be put back.
struct Armed {
    timer_t timer;
    struct sigaction previous_action;
};

itimerspec one_shot(std::chrono::milliseconds delay) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(delay - seconds);
    itimerspec value{};
    value.it_value.tv_sec = static_cast<time_t>(seconds.count());
    value.it_value.tv_nsec = static_cast<long>(nanos.count());
    if (value.it_value.tv_sec <= 0 && value.it_value.tv_nsec <= 0) {
        value.it_value = {.tv_sec = 0, .tv_nsec = 1}; // a zero value would disarm it
    }
    return value;
}

// A thread that blocks SIGALRM would never take the signal: it would stay pending, to end the
// process once the previous action is back and the thread unblocks it. Such a thread gets no
// timer.
bool alarm_blocked_here() {
    sigset_t mask;
    sigemptyset(&mask);
    return ::pthread_sigmask(SIG_BLOCK, nullptr, &mask) != 0 || sigismember(&mask, SIGALRM) != 0;
}

// One timer at a time; a second one, which the program never arms, is refused. A whole word: a
// one-byte exchange needs libatomic on some processors (RISC-V with GCC 12).
Armed armed_timer;
std::atomic<int> armed{0};

} // namespace

WarningTimer::WarningTimer(std::chrono::milliseconds delay, std::string_view line) noexcept {
    if (armed.exchange(1) != 0) {
        return;
    }
    if (alarm_blocked_here()) {
        armed.store(0);
        return;
    }
    pending_length.store(line.size());
    pending_line.store(line.data());
    struct sigaction action {};
    action.sa_handler = write_pending_line;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    if (::sigaction(SIGALRM, &action, &armed_timer.previous_action) != 0) {
        pending_line.store(nullptr);
        armed.store(0);
        return;
    }
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGALRM;
    // sigev_notify_thread_id, a name the C library gives this member only from glibc 2.38 on.
    event._sigev_un._tid = ::gettid();
    // CLOCK_MONOTONIC: a change of the system's clock neither hastens nor delays the warning.
    bool made = ::timer_create(CLOCK_MONOTONIC, &event, &armed_timer.timer) == 0;
    if (made) {
        const itimerspec value = one_shot(delay);
        if (::timer_settime(armed_timer.timer, 0, &value, nullptr) != 0) {
            ::timer_delete(armed_timer.timer);
            made = false;
        }
    }
    if (!made) {
        ::sigaction(SIGALRM, &armed_timer.previous_action, nullptr);
        pending_line.store(nullptr);
        armed.store(0);
        return;
    }
    state_ = &armed_timer;
}

WarningTimer::~WarningTimer() {
    if (state_ == nullptr) {
        return;
    }
    // Deleted first, on the thread that armed it (the object lives on its stack): a signal already
    // due is this thread's, which does not block it, so it is taken, by this handler, as the call
    // returns; none comes after. Only then can the line be let go of and the handler go.
    ::timer_delete(armed_timer.timer);
    pending_line.store(nullptr);
    ::sigaction(SIGALRM, &armed_timer.previous_action, nullptr);
    armed.store(0);
}

} // namespace pwmill::platform
