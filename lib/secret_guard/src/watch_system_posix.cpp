// A mutex and a condition variable that the process owns from its start (static initialisers:
// nothing to allocate or set up), waited on with an absolute CLOCK_MONOTONIC deadline.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <optional>
#include <ratio>
#include <string_view>

#include "watch_system.hpp"

namespace pwmill::watch_system {
namespace {

pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t condition = PTHREAD_COND_INITIALIZER;

timespec as_timespec(Instant instant) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(instant);
    return {.tv_sec = static_cast<time_t>(seconds.count()),
            .tv_nsec = static_cast<long>((instant - seconds).count())};
}

} // namespace

Instant now() noexcept {
    timespec time{};
    ::clock_gettime(CLOCK_MONOTONIC, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

void lock() noexcept {
    ::pthread_mutex_lock(&mutex);
}

void unlock() noexcept {
    ::pthread_mutex_unlock(&mutex);
}

void wake() noexcept {
    ::pthread_cond_broadcast(&condition);
}

void wait(std::optional<Instant> deadline) noexcept {
    if (!deadline) {
        ::pthread_cond_wait(&condition, &mutex);
        return;
    }
    // The clock is the wait's own, not the condition's: CLOCK_MONOTONIC, as now() reads it.
    const timespec until = as_timespec(*deadline);
    ::pthread_cond_clockwait(&condition, &mutex, CLOCK_MONOTONIC, &until);
}

void write_standard_error(std::string_view text) noexcept {
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t count = ::write(STDERR_FILENO, next, left);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        next += count;
        left -= static_cast<std::size_t>(count);
    }
}

} // namespace pwmill::watch_system
