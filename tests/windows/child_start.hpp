// What the Windows helpers share to start the program they run: the report of a failure of their
// own, the start-up block that hands the child its standard handles, and the quoting of an
// argument for the C runtime's splitting.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace pwmill::windows_helpers {

// "<helper>: <what> failed (error N)" on standard error, N the system's last error; gives 125,
// the status a helper exits with when it fails itself rather than the program it ran. Each
// helper names one after itself: `const Failure fail("launch_raw");`.
class Failure {
public:
    explicit constexpr Failure(const char* helper) : helper_(helper) {}

    int operator()(const char* what) const {
        std::fprintf(stderr, "%s: %s failed (error %lu)\n", helper_, what, GetLastError());
        return 125;
    }

private:
    const char* helper_;
};

// A start-up block that gives the child these standard handles (a null one: none), each made
// inheritable, as CreateProcessW hands on only those, and only with bInheritHandles TRUE.
inline STARTUPINFOW with_standard_handles(HANDLE input, HANDLE output, HANDLE error) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    for (HANDLE handle : {input, output, error}) {
        if (handle != nullptr) {
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
    }
    return startup;
}

// The helper's own standard handles, for a child that reads and writes where the helper does.
inline STARTUPINFOW with_own_standard_handles() {
    return with_standard_handles(GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                                 GetStdHandle(STD_ERROR_HANDLE));
}

// One argument written so that the Microsoft C runtime's rules split it back unchanged.
inline std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count double only before a quote: the argument's own or the closing one.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        out += c;
        backslashes = 0;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

} // namespace pwmill::windows_helpers
