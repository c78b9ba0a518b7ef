// Windows hands a program one UTF-16 command line; the C runtime's argv is an ANSI rendering of it
// that loses every character outside the code page, so it is ignored and the line is split here.
//
// The line is split once; each argument remembers the unit where its text began. The line lives
// on in several places of the process. The one in the process parameters (and, for a 32-bit
// program on 64-bit Windows, its 64-bit copy) is the process's own command line, which process
// listings show: when hashing starts, it is blanked from the password's first unit to its end, the
// words after the password with it, by position on the line as it stands. The C runtime's copies,
// made at start-up for a program that reads argv, hold every argument too; pwmill never reads
// them, so they are blanked before the line is read, whatever the run does next. Nothing that
// blanks allocates: out of memory, everything after the program name goes, found in place.
#include <windows.h>
// after windows.h, which they need
#include <corecrt_startup.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "pwmill/platform/command_line.hpp"
#include "pwmill/platform/split_command_line.hpp"
#include "pwmill/platform/utf16.hpp"
#include "pwmill/secret_guard/secret_guard.hpp"
#include "wow64_command_line.hpp"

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

// Blanks [from, length) of a line, one blank per unit, so that what stands before keeps its place.
template <typename Char>
void blank_from(Char* line, std::size_t length, std::size_t from) noexcept {
    if (line != nullptr && from < length) {
        std::fill(line + from, line + length, Char(' '));
    }
}

// Blanks everything after the program name in one of the C runtime's lines, found in place.
template <typename Char> void blank_after_program_name(Char* line) noexcept {
    if (line == nullptr) {
        return;
    }
    const std::basic_string_view<Char> text(line);
    blank_from(line, text.size(), end_of_program_name(text));
}

// Blanks the text of every argument after the program name in an argv-style list.
template <typename Char> void blank_arguments(int count, Char** arguments) noexcept {
    if (arguments == nullptr) {
        return;
    }
    for (int index = 1; index < count && arguments[index] != nullptr; ++index) {
        Char* text = arguments[index];
        std::fill(text, text + std::char_traits<Char>::length(text), Char(' '));
    }
}

// The process's own command line: the one in the process parameters of its PEB.
UNICODE_STRING* listed_command_line() noexcept {
#pragma GCC diagnostic push
    // GCC 12 misreads the segment-relative load inside NtCurrentTeb as an out-of-bounds read.
#pragma GCC diagnostic ignored "-Warray-bounds"
    const PEB* peb = NtCurrentTeb()->ProcessEnvironmentBlock;
#pragma GCC diagnostic pop
    if (peb == nullptr || peb->ProcessParameters == nullptr) {
        return nullptr;
    }
    return &peb->ProcessParameters->CommandLine;
}

// What one C runtime keeps of the command line: a copy of the ANSI line (_acmdln), a wide one
// (_wcmdln), and the argument strings of __argv and, where it was filled, __wargv.
struct RuntimeCopies {
    char* line;
    wchar_t* wide_line;
    int count;
    char** arguments;
    wchar_t** wide_arguments;
};

// The copies of ucrtbase, which system libraries load beside the program's own msvcrt. On Windows
// its lines are GetCommandLineA's and GetCommandLineW's buffers and its argument lists stay empty
// unless a program asks for them; wine's makes copies of everything when it loads.
RuntimeCopies universal_runtime_copies() noexcept {
    const HMODULE runtime = GetModuleHandleW(L"ucrtbase.dll");
    if (runtime == nullptr) {
        return {};
    }
    const auto accessor = [runtime](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(runtime, name));
    };
    const auto line = reinterpret_cast<char** (*)()>(accessor("__p__acmdln"));
    const auto wide_line = reinterpret_cast<wchar_t** (*)()>(accessor("__p__wcmdln"));
    const auto count = reinterpret_cast<int* (*)()>(accessor("__p___argc"));
    const auto arguments = reinterpret_cast<char*** (*)()>(accessor("__p___argv"));
    const auto wide_arguments = reinterpret_cast<wchar_t*** (*)()>(accessor("__p___wargv"));
    if (line == nullptr || wide_line == nullptr || count == nullptr || arguments == nullptr ||
        wide_arguments == nullptr) {
        return {};
    }
    return {*line(), *wide_line(), *count(), *arguments(), *wide_arguments()};
}

// Blanks a runtime's copies, leaving the process's own lines to blank_command_lines: a runtime's
// line may be the very buffer GetCommandLineA or GetCommandLineW hands out.
void blank_copies(const RuntimeCopies& copies, const wchar_t* own_line) noexcept {
    if (copies.line != GetCommandLineA()) {
        blank_after_program_name(copies.line);
    }
    const UNICODE_STRING* listed = listed_command_line();
    if (copies.wide_line != own_line && (listed == nullptr || copies.wide_line != listed->Buffer)) {
        blank_after_program_name(copies.wide_line);
    }
    blank_arguments(copies.count, copies.arguments);
    blank_arguments(copies.count, copies.wide_arguments);
}

// The C runtime's copies of the command line, made at start-up for a program that reads argv: the
// ANSI rendering GetCommandLineA hands out, the copies of msvcrt (the program's C runtime) and of
// ucrtbase where it is loaded, and the strings main was given, which mingw's start-up code copied
// from msvcrt's __argv. None is what process listings read.
void blank_runtime_copies(int argc, char** argv) noexcept {
    const wchar_t* own_line = GetCommandLineW();
    blank_after_program_name(GetCommandLineA());
    blank_copies({_acmdln, _wcmdln, __argc, __argv, __wargv}, own_line);
    blank_copies(universal_runtime_copies(), own_line);
    if (argv != __argv) {
        blank_arguments(argc, argv);
    }
}

// Blanks the process's own command lines from the unit `from(line)` names to their end.
// Process listings read the one in the PEB's process parameters; GetCommandLineW normally hands
// out that very buffer (under wine it always does), and should the two ever differ, both are
// blanked. The 64-bit copy of a 32-bit process goes first: it is blanked only while it still
// holds the line as it stands.
template <typename From> void blank_command_lines(From from) noexcept {
    wchar_t* own_copy = GetCommandLineW();
    UNICODE_STRING* listed = listed_command_line();
    if (listed != nullptr && listed->Buffer != nullptr) {
        const std::wstring_view line(listed->Buffer, listed->Length / sizeof(wchar_t));
        const std::size_t begin = from(line);
        blank_wow64_command_line(line, begin);
        blank_from(listed->Buffer, line.size(), begin);
    }
    if (own_copy != nullptr && (listed == nullptr || own_copy != listed->Buffer)) {
        const std::wstring_view line(own_copy);
        blank_from(own_copy, line.size(), from(line));
    }
}

} // namespace

std::vector<Argument> command_line_arguments(int argc, char** argv) {
    // pwmill reads none of the runtime's copies: they go before anything here can fail.
    blank_runtime_copies(argc, argv);
    const wchar_t* line = GetCommandLineW();
    if (line == nullptr || *line == L'\0') {
        // A parent may start a program with no command line at all, not even its name.
        std::vector<Argument> arguments;
        arguments.push_back({own_program_path(), 0});
        return arguments;
    }
    std::u16string wide = to_u16string(line, std::wcslen(line));
    std::vector<Argument> arguments = split_command_line(wide);
    secure_clear(wide.data(), wide.size() * sizeof(char16_t));
    return arguments;
}

void conceal_arguments_from(int, char**, std::size_t origin) noexcept {
    // The line split at the start is the one that stands: the origin names the same unit in it.
    blank_command_lines([origin](std::wstring_view) { return origin; });
}

void conceal_all_arguments(int argc, char** argv) noexcept {
    // Out of memory the runtime's copies may not have been reached yet.
    blank_runtime_copies(argc, argv);
    blank_command_lines([](std::wstring_view line) { return end_of_program_name(line); });
}

} // namespace pwmill::platform
