// getrandom(2), retried until every byte has come; /dev/urandom only where the call is missing.
// getrandom waits only until the kernel's generator has been seeded once, early in the system's
// life; GRND_NONBLOCK tells whether that wait is still to come.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/random.h>
#include <unistd.h>

#include "pwmill/platform/random_source.hpp"

namespace pwmill::platform {
namespace {

std::string failure(std::string_view call, int error_number) {
    std::string message(call);
    message.append(": ");
    message.append(std::strerror(error_number));
    return message;
}

std::optional<std::string> read_dev_urandom(std::span<unsigned char> destination) {
    int descriptor;
    do {
        descriptor = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return failure("open /dev/urandom", errno);
    }
    std::size_t filled = 0;
    while (filled < destination.size()) {
        ssize_t count =
            ::read(descriptor, destination.data() + filled, destination.size() - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            int error_number = count == 0 ? EIO : errno;
            ::close(descriptor);
            return failure("read /dev/urandom", error_number);
        }
        filled += static_cast<std::size_t>(count);
    }
    ::close(descriptor);
    return std::nullopt;
}

std::optional<std::string> read_getrandom(std::span<unsigned char> destination) {
    std::size_t filled = 0;
    while (filled < destination.size()) {
        ssize_t count = ::getrandom(destination.data() + filled, destination.size() - filled, 0);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == ENOSYS && filled == 0) {
                return read_dev_urandom(destination);
            }
            return failure("getrandom", errno);
        }
        filled += static_cast<std::size_t>(count);
    }
    return std::nullopt;
}

// EAGAIN: the generator is not seeded yet. Where the call is missing there is no way to ask, and
// /dev/urandom, which never waits, answers.
ImmediateRead read_getrandom_without_waiting(std::span<unsigned char> destination) {
    std::size_t filled = 0;
    while (filled < destination.size()) {
        ssize_t count =
            ::getrandom(destination.data() + filled, destination.size() - filled, GRND_NONBLOCK);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                return {.would_wait = true, .failure = std::nullopt};
            }
            if (errno == ENOSYS && filled == 0) {
                return {.would_wait = false, .failure = read_dev_urandom(destination)};
            }
            return {.would_wait = false, .failure = failure("getrandom", errno)};
        }
        filled += static_cast<std::size_t>(count);
    }
    return {};
}

} // namespace

RandomSource system_random_source() {
    return {.name = "getrandom",
            .read = read_getrandom,
            .read_without_waiting = read_getrandom_without_waiting};
}

} // namespace pwmill::platform
