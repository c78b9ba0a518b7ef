// Starts a program with a command line taken byte for byte from a file, so that neither a shell
// nor wine quotes anything between a test and the program's own splitting, and exits with the
// program's exit code (125 when it cannot be started).
//
// Usage: launch_raw <program path> <command-line file> [<listing file>]
//
// The file holds the command line in UTF-8. With a listing file, each command line that process
// listings may show is written there twice, one line each: as it stood before the child ran, and
// as last seen before it ended. A 64-bit child has one, in its process parameters; a 32-bit child
// of the 64-bit launcher has two, its own 32-bit one first and then the copy in its 64-bit process
// parameters (child_memory.hpp says where each lies). A copy that cannot be read shows as
// "<unreadable>".
//
// An empty file means an empty command line. CreateProcessW under wine puts the quoted program
// path in its place, so the launcher empties the child's command line itself before it runs, as
// Windows leaves it (for a child of the launcher's own width only).
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "child_memory.hpp"
#include "child_start.hpp"
#include "wide_text.hpp"

using pwmill::windows_helpers::ChildMemory;
using pwmill::windows_helpers::CommandLineCopy;
using pwmill::windows_helpers::Failure;
using pwmill::windows_helpers::to_utf16;
using pwmill::windows_helpers::to_utf8;
using pwmill::windows_helpers::with_own_standard_handles;

namespace {

// Each copy of the command line: a 32-bit child has one in its own process parameters and one in
// its 64-bit ones.
bool empty_command_line(const ChildMemory& memory) {
    const std::vector<CommandLineCopy> copies = memory.command_lines();
    const USHORT no_length = 0;
    const wchar_t terminator = L'\0';
    bool emptied = !copies.empty();
    for (const CommandLineCopy& copy : copies) {
        emptied = emptied && memory.write(copy.buffer, &terminator, sizeof terminator) &&
                  memory.write(copy.field, &no_length, sizeof no_length);
    }
    return emptied;
}

const Failure fail("launch_raw");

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

    STARTUPINFOW startup = with_own_standard_handles();
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(program.c_str(), line_buffer.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &child)) {
        return fail("CreateProcessW");
    }
    // The child's width, and with it where its command lines lie, is settled once it exists.
    const ChildMemory memory(child.hProcess);
    if (empty && !empty_command_line(memory)) {
        TerminateProcess(child.hProcess, 125);
        return fail("emptying the command line");
    }

    // One entry per copy: as first seen, and as last seen.
    const std::size_t copies = memory.is_32_bit() ? 2 : 1;
    std::vector<std::wstring> first(copies, L"<unreadable>");
    std::vector<std::wstring> last(copies, L"<unreadable>");
    const auto look = [&](std::vector<std::wstring>& into) {
        for (const CommandLineCopy& copy : memory.command_lines()) {
            const std::size_t index = copy.name == "process parameters" ? 0 : 1;
            if (std::optional<std::wstring> text = memory.text(copy); text && index < copies) {
                into[index] = *text;
            }
        }
    };
    if (watch) {
        look(first);
        last = first;
    }
    ResumeThread(child.hThread);
    if (watch) {
        while (WaitForSingleObject(child.hProcess, 1) == WAIT_TIMEOUT) {
            look(last);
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
        for (std::size_t index = 0; index < copies; ++index) {
            listing << to_utf8(first[index]) << '\n' << to_utf8(last[index]) << '\n';
        }
        if (!listing) {
            return fail("writing the listing file");
        }
    }
    return static_cast<int>(status);
}
