// A one-shot timer beside a random read: it warns once if the read is still blocked after the
// delay, and is cancelled when the read returns. The read itself is never interrupted.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "pwmill/platform/random_source.hpp"
#include "pwmill/secure_clear/secure_clear.hpp"

namespace pwmill::platform {

std::optional<std::string>
read_with_block_warning(const RandomReader& reader, std::span<unsigned char> destination,
                        std::string_view source_name, std::chrono::milliseconds delay,
                        const std::function<void(std::string_view)>& warn) {
    std::mutex mutex;
    std::condition_variable read_returned;
    bool done = false;

    std::string warning(source_name);
    warning.append(": blocked for 60 seconds waiting to read random data from the kernel");

    auto watch = [&] {
        bool blocked;
        {
            std::unique_lock lock(mutex);
            blocked = !read_returned.wait_for(lock, delay, [&] { return done; });
        }
        if (blocked) {
            warn(warning);
        }
    };
    std::thread timer;
    // A new thread starts with a copy of this one's registers, and the string routines that
    // copied the password may have left it in the vector registers; the thread would carry it
    // onto its own stack.
    secure_clear_registers();
    try {
        timer = std::thread(watch);
    } catch (const std::system_error&) {
        return reader(destination); // no thread to spare: read without the warning
    }

    std::optional<std::string> result = reader(destination);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    read_returned.notify_one();
    timer.join();
    return result;
}

} // namespace pwmill::platform
