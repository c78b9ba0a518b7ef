#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "pwmill/platform/streams.hpp"

namespace pwmill::platform {
namespace {

// Returns 0 when every byte went out, else the reason it stopped.
int write_all(int descriptor, std::string_view text) {
    while (!text.empty()) {
        const ssize_t count = ::write(descriptor, text.data(), text.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return errno;
        }
        if (count == 0) {
            return EIO; // a device that takes nothing and names no reason
        }
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    return 0;
}

} // namespace

void prepare_standard_streams() {
    // A reader that went away, or a file-size limit reached, must not end the process silently:
    // ignored, both turn into a failed write (EPIPE, EFBIG) that the program reports.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

std::optional<std::string> write_standard_output(std::string_view text) {
    if (const int error_number = write_all(STDOUT_FILENO, text); error_number != 0) {
        return std::string(std::strerror(error_number));
    }
    return std::nullopt;
}

void write_standard_error(std::string_view text) {
    write_all(STDERR_FILENO, text);
}

} // namespace pwmill::platform
