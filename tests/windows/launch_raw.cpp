// Starts a program with a command line taken byte for byte from a file, so that neither a shell
// nor wine quotes anything between a test and the program's own splitting, and exits with the
// program's exit code (125 when it cannot be started).
//
// Usage: launch_raw <program path> <command-line file> [<listing file>]
//
// The file holds the command line in UTF-8. With a listing file, the command line that process
// listings show (the one in the child's process parameters) is written there twice, one line
// each: as it stood before the child ran, and as last seen before it ended.
//
// An empty file means an empty command line. CreateProcessW under wine puts the quoted program
// path in its place, so the launcher empties the child's command line itself before it runs, as
// Windows leaves it.
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "wide_text.hpp"

using pwmill::windows_helpers::to_utf16;
using pwmill::windows_helpers::to_utf8;

namespace {

template <typename T> bool read_from(HANDLE process, const void* address, T& into) {
    SIZE_T done = 0;
    return ReadProcessMemory(process, address, &into, sizeof into, &done) && done == sizeof into;
}

// Where the child's command line is described, or nothing while that cannot be read.
std::optional<RTL_USER_PROCESS_PARAMETERS*> parameters_of(HANDLE process) {
    PROCESS_BASIC_INFORMATION basic{};
    ULONG size = 0;
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, &size) !=
            0 ||
        basic.PebBaseAddress == nullptr) {
        return std::nullopt;
    }
    RTL_USER_PROCESS_PARAMETERS* address = nullptr;
    const auto* peb = reinterpret_cast<const char*>(basic.PebBaseAddress);
    if (!read_from(process, peb + offsetof(PEB, ProcessParameters), address) ||
        address == nullptr) {
        return std::nullopt;
    }
    return address;
}

// The child's command line as another process sees it, or nothing while it cannot be read.
std::optional<std::wstring> listed_command_line(HANDLE process) {
    const std::optional<RTL_USER_PROCESS_PARAMETERS*> address = parameters_of(process);
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (!address || !read_from(process, *address, parameters) ||
        parameters.CommandLine.Buffer == nullptr) {
        return std::nullopt;
    }
    std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    SIZE_T done = 0;
    if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, text.data(),
                           text.size() * sizeof(wchar_t), &done) ||
        done != text.size() * sizeof(wchar_t)) {
        return std::nullopt;
    }
    return text;
}

bool empty_command_line(HANDLE process) {
    const std::optional<RTL_USER_PROCESS_PARAMETERS*> address = parameters_of(process);
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (!address || !read_from(process, *address, parameters)) {
        return false;
    }
    const USHORT no_length = 0;
    const wchar_t terminator = L'\0';
    char* length_field = reinterpret_cast<char*>(*address) +
                         offsetof(RTL_USER_PROCESS_PARAMETERS, CommandLine) +
                         offsetof(UNICODE_STRING, Length);
    return WriteProcessMemory(process, parameters.CommandLine.Buffer, &terminator,
                              sizeof terminator, nullptr) &&
           WriteProcessMemory(process, length_field, &no_length, sizeof no_length, nullptr);
}

int fail(const char* what) {
    std::fprintf(stderr, "launch_raw: %s failed (error %lu)\n", what, GetLastError());
    return 125;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: launch_raw <program> <command-line file> [<listing file>]\n");
        return 125;
    }
    std::ifstream file(argv[2], std::ios::binary);
    if (!file) {
        return fail("opening the command-line file");
    }
    const std::string command_line{std::istreambuf_iterator<char>(file), {}};
    const std::wstring program = to_utf16(argv[1]);
    std::wstring line_buffer = to_utf16(command_line); // CreateProcessW may write into it
    line_buffer.push_back(L'\0');
    const bool watch = argc == 4;
    const bool empty = command_line.empty();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(program.c_str(), line_buffer.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &child)) {
        return fail("CreateProcessW");
    }
    if (empty && !empty_command_line(child.hProcess)) {
        TerminateProcess(child.hProcess, 125);
        return fail("emptying the command line");
    }

    std::wstring first;
    std::wstring last;
    if (watch) {
        first = listed_command_line(child.hProcess).value_or(L"<unreadable>");
        last = first;
    }
    ResumeThread(child.hThread);
    if (watch) {
        while (WaitForSingleObject(child.hProcess, 1) == WAIT_TIMEOUT) {
            if (std::optional<std::wstring> seen = listed_command_line(child.hProcess)) {
                last = *seen;
            }
        }
    } else {
        WaitForSingleObject(child.hProcess, INFINITE);
    }
    DWORD status = 125;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);

    if (watch) {
        std::ofstream listing(argv[3], std::ios::binary);
        listing << to_utf8(first) << '\n' << to_utf8(last) << '\n';
        if (!listing) {
            return fail("writing the listing file");
        }
    }
    return static_cast<int>(status);
}
