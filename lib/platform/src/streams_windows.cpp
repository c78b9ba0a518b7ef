// Standard output and error as raw bytes: the C runtime's text mode would turn every "\n" into
// "\r\n", so the descriptors go to binary mode and the writes go straight to the handles. A
// console is the exception: it would read the bytes in its own code page (437, 850, 1252...) and
// garble anything outside ASCII, so text bound for one goes as UTF-16 characters instead.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <optional>
#include <string>
#include <string_view>

#include "pwmill/platform/console_text.hpp"
#include "pwmill/platform/streams.hpp"
#include "pwmill/platform/utf16.hpp"
#include "pwmill/secret_guard/secret_guard.hpp"

namespace pwmill::platform {
namespace {

// The stream's handle, or null when the process was started without it.
HANDLE standard_handle(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// Each writer returns 0 when every byte went out, else the system's error code.
DWORD failure_code() {
    const DWORD code = GetLastError();
    return code != ERROR_SUCCESS ? code : ERROR_WRITE_FAULT; // a write that took nothing
}

DWORD write_bytes(HANDLE handle, std::string_view text) {
    while (!text.empty()) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
        DWORD written = 0;
        SetLastError(ERROR_SUCCESS);
        if (!WriteFile(handle, text.data(), piece, &written, nullptr) || written == 0) {
            return failure_code();
        }
        text.remove_prefix(written);
    }
    return ERROR_SUCCESS;
}

// Converted a piece at a time into a buffer on this frame: a console write allocates nothing, so
// the out-of-memory line reaches a console too. Each piece is far below what older consoles take
// in one write, and never ends between the halves of a pair, which would show as two marks.
DWORD write_characters(HANDLE console, std::string_view text) {
    char16_t buffer[512];
    DWORD code = ERROR_SUCCESS;
    while (!text.empty() && code == ERROR_SUCCESS) {
        const ConsolePiece piece = utf8_to_utf16_piece(text, buffer);
        text.remove_prefix(piece.bytes_read);
        std::u16string_view rest(buffer, piece.units_written);
        while (!rest.empty()) {
            DWORD written = 0;
            SetLastError(ERROR_SUCCESS);
            if (!WriteConsoleW(console, rest.data(), static_cast<DWORD>(rest.size()), &written,
                               nullptr) ||
                written == 0) {
                code = failure_code();
                break;
            }
            rest.remove_prefix(std::min<std::size_t>(written, rest.size()));
        }
    }
    // An option error may quote an argument, the password among them.
    secure_clear(buffer, sizeof buffer);
    return code;
}

DWORD write_all(DWORD which, std::string_view text) {
    const HANDLE handle = standard_handle(which);
    if (handle == nullptr) {
        return ERROR_INVALID_HANDLE; // started without the stream
    }
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) ? write_characters(handle, text)
                                         : write_bytes(handle, text);
}

// The system's own message for the error, in UTF-8, without its closing line end.
std::string system_message(DWORD code) {
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::u16string text;
    for (DWORD index = 0; index < length; ++index) {
        text.push_back(static_cast<char16_t>(message[index]));
    }
    LocalFree(message);
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) {
        text.pop_back();
    }
    if (text.empty()) {
        return "error " + std::to_string(code);
    }
    return utf16_to_utf8(text);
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

std::optional<std::string> write_standard_output(std::string_view text) {
    if (const DWORD code = write_all(STD_OUTPUT_HANDLE, text); code != ERROR_SUCCESS) {
        return system_message(code);
    }
    return std::nullopt;
}

void write_standard_error(std::string_view text) {
    write_all(STD_ERROR_HANDLE, text);
}

} // namespace pwmill::platform
