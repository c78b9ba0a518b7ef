// A one-shot timer beside a random read that has to wait: it warns once if the read is still
// blocked after the delay, and is cancelled when the read returns. The read itself is never
// interrupted.
//
// The warning is a courtesy: nothing about it may end the run. Its thread is joined however the
// read ends, a reader that throws included (a joinable std::thread destroyed during unwinding
// would call std::terminate), and a failure while warning only leaves the warning unwritten.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "pwmill/platform/random_source.hpp"
#include "pwmill/secret_guard/secret_guard.hpp"

namespace pwmill::platform {
namespace {

class BlockWarningTimer {
public:
    BlockWarningTimer(std::string_view source_name, std::chrono::milliseconds delay,
                      const std::function<void(std::string_view)>& warn)
        : source_name_(source_name), delay_(delay), warn_(warn) {}
    BlockWarningTimer(const BlockWarningTimer&) = delete;
    BlockWarningTimer& operator=(const BlockWarningTimer&) = delete;

    // Cancels the warning if it has not come yet, and waits for the thread to end.
    ~BlockWarningTimer() {
        if (!thread_.joinable()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            read_returned_ = true;
        }
        changed_.notify_one();
        thread_.join();
    }

    // Without a thread to spare, the read goes on without the warning.
    void start() {
        // A new thread starts with a copy of this one's registers, and the string routines that
        // copied the password may have left it in the vector registers; the thread would carry it
        // onto its own stack.
        secure_clear_registers();
        try {
            thread_ = std::thread(&BlockWarningTimer::watch, this);
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
    }

private:
    // The thread's whole work. Nothing may leave it: an exception escaping a thread's function
    // calls std::terminate.
    void watch() noexcept {
        {
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, delay_, [this] { return read_returned_; })) {
                return;
            }
        }
        // The text is made only when it is needed, here, so that a read that returns in time
        // allocates nothing for it.
        try {
            std::string warning(source_name_);
            warning.append(": blocked for 60 seconds waiting to read random data from the kernel");
            warn_(warning);
        } catch (...) { // whatever building or writing it threw: the warning is left unwritten
        }
    }

    std::string_view source_name_;
    std::chrono::milliseconds delay_;
    const std::function<void(std::string_view)>& warn_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool read_returned_ = false;
    std::thread thread_; // last: it ends, in the destructor, before the members it uses
};

} // namespace

std::optional<std::string>
read_with_block_warning(const RandomSource& source, std::span<unsigned char> destination,
                        std::chrono::milliseconds delay,
                        const std::function<void(std::string_view)>& warn) {
    // Almost always the source answers at once, and no thread is started for a warning that
    // cannot come.
    if (source.read_without_waiting) {
        ImmediateRead attempt = source.read_without_waiting(destination);
        if (!attempt.would_wait) {
            return std::move(attempt.failure);
        }
    }
    BlockWarningTimer timer(source.name, delay, warn);
    timer.start();
    return source.read(destination);
}

} // namespace pwmill::platform
