#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string_view>
#include <unistd.h>

#include "pwmill/platform/streams.hpp"

namespace pwmill::platform {
namespace {

void write_all(int descriptor, std::string_view text) {
    while (!text.empty()) {
        ssize_t count = ::write(descriptor, text.data(), text.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return; // a closed pipe or a full device: the outcome stands regardless
        }
        text.remove_prefix(static_cast<std::size_t>(count));
    }
}

} // namespace

void prepare_standard_streams() {
    // A reader that went away, or a file-size limit reached, must not decide the exit status:
    // ignored, both turn into a failed write (EPIPE, EFBIG), which the writers ignore in turn.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void write_standard_output(std::string_view text) {
    write_all(STDOUT_FILENO, text);
}

void write_standard_error(std::string_view text) {
    write_all(STDERR_FILENO, text);
}

} // namespace pwmill::platform
