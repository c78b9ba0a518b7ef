// A slim reader/writer lock and a condition variable, both statically initialised (nothing to
// allocate or set up), and the performance counter as the clock. The system's wait takes a
// relative time-out in milliseconds, rounded up here so that it never ends before the deadline.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ratio>
#include <string_view>

#include "watch_system.hpp"

namespace pwmill::watch_system {
namespace {

SRWLOCK lock_word = SRWLOCK_INIT;
CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;

} // namespace

Instant now() noexcept {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER counter{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    const std::int64_t per_second = frequency.QuadPart;
    const std::int64_t seconds = counter.QuadPart / per_second;
    const std::int64_t rest = counter.QuadPart % per_second;
    return std::chrono::seconds(seconds) +
           std::chrono::nanoseconds(rest * 1'000'000'000 / per_second);
}

void lock() noexcept {
    AcquireSRWLockExclusive(&lock_word);
}

void unlock() noexcept {
    ReleaseSRWLockExclusive(&lock_word);
}

void wake() noexcept {
    WakeAllConditionVariable(&condition);
}

void wait(std::optional<Instant> deadline) noexcept {
    DWORD milliseconds = INFINITE;
    if (deadline) {
        const Instant left = *deadline - now();
        const auto rounded_up = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        milliseconds = static_cast<DWORD>(std::clamp<long long>(rounded_up, 0, INFINITE - 1));
    }
    SleepConditionVariableSRW(&condition, &lock_word, milliseconds, 0);
}

void write_standard_error(std::string_view text) noexcept {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) {
        return;
    }
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(error, next, static_cast<DWORD>(left), &written, nullptr) || written == 0) {
            return;
        }
        next += written;
        left -= written;
    }
}

} // namespace pwmill::watch_system
