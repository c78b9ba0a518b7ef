// getrandom(2), retried until every byte has come; /dev/urandom only where the call is missing.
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

} // namespace

RandomReader system_random_reader() {
    return read_getrandom;
}

std::string_view system_random_name() {
    return "getrandom";
}

} // namespace pwmill::platform
