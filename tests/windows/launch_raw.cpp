// Starts a program with a command line taken byte for byte from a file, so that neither a shell
// nor wine quotes anything between a test and the program's own splitting, and exits with the
// program's exit code (125 when it cannot be started).
//
// Usage: launch_raw <program path> <command-line file> [<listing file>]
//
// The file holds the command line in UTF-8. With a listing file, the command line that process
// listings show (the one in the child's process parameters, for a 32-bit child of the 64-bit
// launcher its own 32-bit ones) is written there twice, one line each: as it stood before the
// child ran, and as last seen before it ended.
//
// An empty file means an empty command line. CreateProcessW under wine puts the quoted program
// path in its place, so the launcher empties the child's command line itself before it runs, as
// Windows leaves it (for a child of the launcher's own width only).
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "wide_text.hpp"

using pwmill::windows_helpers::to_utf16;
using pwmill::windows_helpers::to_utf8;

namespace {

template <typename T> bool read_from(HANDLE process, const void* address, T& into) {
    SIZE_T done = 0;
    return ReadProcessMemory(process, address, &into, sizeof into, &done) && done == sizeof into;
}

// Where the child's command line is described: the address of the UNICODE_STRING in its process
// parameters, or nothing while that cannot be read.
std::optional<char*> command_line_field_of(HANDLE process) {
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
    return reinterpret_cast<char*>(address) + offsetof(RTL_USER_PROCESS_PARAMETERS, CommandLine);
}

std::optional<std::wstring> read_text(HANDLE process, const void* address, USHORT bytes) {
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    SIZE_T done = 0;
    if (!ReadProcessMemory(process, address, text.data(), text.size() * sizeof(wchar_t), &done) ||
        done != text.size() * sizeof(wchar_t)) {
        return std::nullopt;
    }
    return text;
}

// A 32-bit child of a 64-bit launcher reads its command line from its own 32-bit PEB and process
// parameters, whose layouts are fixed: the parameters at 0x10 of that PEB, the command line at
// 0x40 of the parameters.
class Child32 {
public:
    explicit Child32(HANDLE process) : process_(process), host_offset_(emulator_offset()) {}

    std::optional<std::wstring> command_line() const {
        const std::optional<std::uintptr_t> peb = peb32();
        ULONG parameters = 0;
        UnicodeString32 line{};
        if (!peb || !read(*peb + process_parameters_in_peb, parameters) || parameters == 0 ||
            !read(std::uintptr_t{parameters} + command_line_in_parameters, line) ||
            line.buffer == 0) {
            return std::nullopt;
        }
        return read_text(process_, host_address(line.buffer), line.length);
    }

private:
    struct UnicodeString32 {
        USHORT length;
        USHORT maximum_length;
        ULONG buffer;
    };
    static constexpr std::uintptr_t process_parameters_in_peb = 0x10;
    static constexpr std::uintptr_t command_line_in_parameters = 0x40;
    static constexpr std::uintptr_t page = 0x1000;

    // Under wine on a host that runs 32-bit programs through qemu-user, wine reads the memory of
    // the emulator's process, where the child's address 0 lies at QEMU_GUEST_BASE; the check sets
    // it, and the child inherits it from the launcher. Elsewhere the addresses are the same.
    static std::uintptr_t emulator_offset() {
        const char* base = std::getenv("QEMU_GUEST_BASE");
        return base == nullptr ? 0 : std::strtoull(base, nullptr, 0);
    }

    // ProcessWow64Information names the 32-bit PEB on Windows. Wine 8 answers only 1 there; it
    // keeps that PEB a page after the one ProcessBasicInformation names, where later wines say it
    // is.
    std::optional<std::uintptr_t> peb32() const {
        ULONG_PTR named = 0;
        ULONG size = 0;
        if (NtQueryInformationProcess(process_, ProcessWow64Information, &named, sizeof named,
                                      &size) != 0 ||
            named == 0) {
            return std::nullopt;
        }
        if (named >= page) {
            return named;
        }
        PROCESS_BASIC_INFORMATION basic{};
        if (NtQueryInformationProcess(process_, ProcessBasicInformation, &basic, sizeof basic,
                                      &size) != 0 ||
            basic.PebBaseAddress == nullptr) {
            return std::nullopt;
        }
        return reinterpret_cast<std::uintptr_t>(basic.PebBaseAddress) + page;
    }

    const void* host_address(std::uintptr_t address) const {
        return reinterpret_cast<const void*>(address + host_offset_);
    }
    template <typename T> bool read(std::uintptr_t address, T& into) const {
        return read_from(process_, host_address(address), into);
    }

    HANDLE process_;
    std::uintptr_t host_offset_;
};

bool is_32_bit_child(HANDLE process) {
    BOOL wow64 = FALSE;
    return sizeof(void*) == 8 && IsWow64Process(process, &wow64) && wow64;
}

// The command line of a child of the launcher's own width as another process sees it, or nothing
// while it cannot be read.
std::optional<std::wstring> listed_command_line(HANDLE process) {
    const std::optional<char*> field = command_line_field_of(process);
    UNICODE_STRING line{};
    if (!field || !read_from(process, *field, line) || line.Buffer == nullptr) {
        return std::nullopt;
    }
    return read_text(process, line.Buffer, line.Length);
}

// For a child of the launcher's own width only.
bool empty_command_line(HANDLE process) {
    const std::optional<char*> field = command_line_field_of(process);
    UNICODE_STRING line{};
    if (!field || !read_from(process, *field, line)) {
        return false;
    }
    const USHORT no_length = 0;
    const wchar_t terminator = L'\0';
    return WriteProcessMemory(process, line.Buffer, &terminator, sizeof terminator, nullptr) &&
           WriteProcessMemory(process, *field + offsetof(UNICODE_STRING, Length), &no_length,
                              sizeof no_length, nullptr);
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
    // The child's width, and with it where its command line lies, is settled once it exists.
    const std::optional<Child32> child32 =
        is_32_bit_child(child.hProcess) ? std::optional<Child32>(std::in_place, child.hProcess)
                                        : std::nullopt;
    const auto listed = [&] {
        return child32 ? child32->command_line() : listed_command_line(child.hProcess);
    };
    if (empty && (child32 || !empty_command_line(child.hProcess))) {
        TerminateProcess(child.hProcess, 125);
        return fail("emptying the command line");
    }

    std::wstring first;
    std::wstring last;
    if (watch) {
        first = listed().value_or(L"<unreadable>");
        last = first;
    }
    ResumeThread(child.hThread);
    if (watch) {
        while (WaitForSingleObject(child.hProcess, 1) == WAIT_TIMEOUT) {
            if (std::optional<std::wstring> seen = listed()) {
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
