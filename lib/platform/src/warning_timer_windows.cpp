// The warning timer as a one-shot timer of the process's default timer queue, whose callback
// writes the line with WriteFile. CryptGenRandom never waits, so Windows arms it only for a source
// that can; the timer is here so that every platform warns alike.
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "warning_timer.hpp"

namespace pwmill::platform {
namespace {

struct Pending {
    const char* text;
    DWORD length;
};

Pending pending{};

VOID CALLBACK write_pending_line(PVOID context, BOOLEAN) {
    const auto* line = static_cast<const Pending*>(context);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (error != nullptr && error != INVALID_HANDLE_VALUE) {
        WriteFile(error, line->text, line->length, &written, nullptr);
    }
}

std::atomic<bool> armed{false};

} // namespace

WarningTimer::WarningTimer(std::chrono::milliseconds delay, std::string_view line) noexcept {
    if (armed.exchange(true)) {
        return;
    }
    pending = {line.data(), static_cast<DWORD>(line.size())};
    HANDLE timer = nullptr;
    const auto due = static_cast<DWORD>(std::max<long long>(delay.count(), 1));
    if (!CreateTimerQueueTimer(&timer, nullptr, write_pending_line, &pending, due, 0,
                               WT_EXECUTEONLYONCE)) {
        armed.store(false);
        return;
    }
    state_ = timer;
}

WarningTimer::~WarningTimer() {
    if (state_ == nullptr) {
        return;
    }
    // INVALID_HANDLE_VALUE: waits for a callback that has begun, so the line is let go of only
    // once nothing can write it any more.
    DeleteTimerQueueTimer(nullptr, state_, INVALID_HANDLE_VALUE);
    armed.store(false);
}

} // namespace pwmill::platform
