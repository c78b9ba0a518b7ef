// Windows hands a program one UTF-16 command line; the C runtime's argv is an ANSI rendering of it
// that loses every character outside the code page, so it is ignored and the line is split here.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "pwmill/platform/command_line.hpp"
#include "pwmill/platform/split_command_line.hpp"
#include "pwmill/platform/utf16.hpp"
#include "pwmill/secure_clear/secure_clear.hpp"

namespace pwmill::platform {
namespace {

std::u16string to_u16string(const wchar_t* text, std::size_t length) {
    std::u16string copy(length, u'\0');
    for (std::size_t index = 0; index < length; ++index) {
        copy[index] = static_cast<char16_t>(text[index]);
    }
    return copy;
}

std::string own_program_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD capacity = static_cast<DWORD>(path.size());
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), capacity);
        if (length == 0) {
            return {};
        }
        if (length < capacity) {
            return utf16_to_utf8(to_u16string(path.data(), length));
        }
        if (path.size() >= 32768) { // the longest path Windows has
            return utf16_to_utf8(to_u16string(path.data(), length));
        }
        path.resize(path.size() * 2);
    }
}

// Blanks out the text that argument `index` came from, quotes and backslashes included, where the
// splitter found it. The splitter reads the UTF-8 form, this the UTF-16 one; both find the same
// arguments, as the conversion keeps every ASCII unit and turns no other unit into ASCII. Blanks
// in the place of the argument leave the others as they were.
void blank_argument(wchar_t* line, std::size_t length, std::size_t index) {
    const std::vector<ArgumentExtent> extents = locate_arguments(std::wstring_view(line, length));
    if (index < extents.size()) {
        std::fill(line + extents[index].begin, line + extents[index].end, L' ');
    }
}

} // namespace

std::vector<std::string> command_line_arguments(int, char**) {
    const wchar_t* line = GetCommandLineW();
    if (line == nullptr || *line == L'\0') {
        // A parent may start a program with no command line at all, not even its name.
        return {own_program_path()};
    }
    std::u16string wide = to_u16string(line, std::wcslen(line));
    std::string utf8 = utf16_to_utf8(wide);
    std::vector<std::string> arguments = split_command_line(utf8);
    // Both copies hold the password too.
    secure_clear(wide.data(), wide.size() * sizeof(char16_t));
    secure_clear(utf8.data(), utf8.size());
    return arguments;
}

void conceal_argument(int, char**, std::size_t index) {
    // Process listings read the command line in the PEB's process parameters. GetCommandLineW
    // normally hands out that very buffer (under wine it always does); should the two ever
    // differ, both are blanked. The ANSI copies (GetCommandLineA, argv) are no one else's view.
    wchar_t* own_copy = GetCommandLineW();
    if (own_copy != nullptr) {
        blank_argument(own_copy, std::wcslen(own_copy), index);
    }
#pragma GCC diagnostic push
    // GCC 12 misreads the segment-relative load inside NtCurrentTeb as an out-of-bounds read.
#pragma GCC diagnostic ignored "-Warray-bounds"
    const PEB* peb = NtCurrentTeb()->ProcessEnvironmentBlock;
#pragma GCC diagnostic pop
    if (peb == nullptr || peb->ProcessParameters == nullptr) {
        return;
    }
    UNICODE_STRING& listed = peb->ProcessParameters->CommandLine;
    if (listed.Buffer != nullptr && listed.Buffer != own_copy) {
        blank_argument(listed.Buffer, listed.Length / sizeof(wchar_t), index);
    }
}

} // namespace pwmill::platform
