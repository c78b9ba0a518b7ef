// Standard output and error as raw bytes: the C runtime's text mode would turn every "\n" into
// "\r\n", so the descriptors go to binary mode and the writes go straight to the handles. A
// console is the exception: it would read the bytes in its own code page (437, 850, 1252...) and
// garble anything outside ASCII, so text bound for one goes as UTF-16 characters instead.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

#include "pwmill/platform/console_text.hpp"
#include "pwmill/platform/streams.hpp"

namespace pwmill::platform {
namespace {

// The stream's handle, or null when the process was started without it.
HANDLE standard_handle(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

void write_bytes(HANDLE handle, std::string_view text) {
    while (!text.empty()) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), piece, &written, nullptr) || written == 0) {
            return; // a closed pipe or a full device: the outcome stands regardless
        }
        text.remove_prefix(written);
    }
}

void write_characters(HANDLE console, std::string_view text) {
    const std::u16string wide = utf8_to_utf16(text);
    std::u16string_view rest = wide;
    while (!rest.empty()) {
        // Older consoles refuse long writes; a pair split over two calls would show as two marks.
        const DWORD piece = static_cast<DWORD>(console_piece(rest, 8192));
        DWORD written = 0;
        if (!WriteConsoleW(console, rest.data(), piece, &written, nullptr) || written == 0) {
            return;
        }
        rest.remove_prefix(written);
    }
}

void write_all(DWORD which, std::string_view text) {
    const HANDLE handle = standard_handle(which);
    if (handle == nullptr) {
        return;
    }
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        write_characters(handle, text);
    } else {
        write_bytes(handle, text);
    }
}

} // namespace

void prepare_standard_streams() {
    // Nothing here prints through the C runtime, but whatever might (a library's diagnostics)
    // should not translate line ends either. A stream the process was started without has no
    // descriptor to switch, and the newer C runtimes treat asking as a fatal error.
    if (standard_handle(STD_OUTPUT_HANDLE) != nullptr) {
        _setmode(_fileno(stdout), _O_BINARY);
    }
    if (standard_handle(STD_ERROR_HANDLE) != nullptr) {
        _setmode(_fileno(stderr), _O_BINARY);
    }
}

void write_standard_output(std::string_view text) {
    write_all(STD_OUTPUT_HANDLE, text);
}

void write_standard_error(std::string_view text) {
    write_all(STD_ERROR_HANDLE, text);
}

} // namespace pwmill::platform
