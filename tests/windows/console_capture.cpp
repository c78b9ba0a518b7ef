// Runs a program with its standard output and error on this process's console and reads back
// what the console shows, so a test sees characters as a user would rather than the bytes a pipe
// carries. The console is set to code page 437, where UTF-8 bytes written as they are would show
// as other characters. Wine gives a console when it runs on a terminal (e.g. under script(1)).
//
// Usage: pwmill_console_capture <output file> <program> <argument>...
//
// The output file gets the console's rows up to the cursor, each with its trailing blanks cut,
// in UTF-8, one line each. Exits with the program's status, or 125 when something else failed.
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "child_start.hpp"
#include "wide_text.hpp"

using pwmill::windows_helpers::Failure;
using pwmill::windows_helpers::to_utf8;
using pwmill::windows_helpers::with_standard_handles;

namespace {

const Failure fail("console_capture");

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pwmill_console_capture <output file> <program> <arg>...\n");
        return 125;
    }
    // The arguments as UTF-16: argv has them in the ANSI code page, which loses characters.
    // Simple arguments only (no blanks or quotes): the tests pick them so.
    int count = 0;
    wchar_t** wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide_arguments == nullptr || count != argc) {
        return fail("CommandLineToArgvW");
    }
    const std::wstring program = wide_arguments[2];
    std::wstring command_line = program;
    for (int i = 3; i < count; ++i) {
        command_line += std::wstring(L" ") + wide_arguments[i];
    }
    const HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (screen == INVALID_HANDLE_VALUE || !GetConsoleMode(screen, &mode)) {
        return fail("finding a console (none without a terminal)");
    }
    SetConsoleOutputCP(437);
    STARTUPINFOW startup = with_standard_handles(nullptr, screen, screen);
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &child)) {
        return fail("CreateProcessW");
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 125;
    GetExitCodeProcess(child.hProcess, &status);

    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen, &info)) {
        return fail("GetConsoleScreenBufferInfo");
    }
    std::ofstream out(argv[1], std::ios::binary);
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        std::wstring cells(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        if (!ReadConsoleOutputCharacterW(screen, cells.data(), info.dwSize.X, COORD{0, row},
                                         &read)) {
            return fail("ReadConsoleOutputCharacterW");
        }
        cells.resize(read);
        cells.erase(cells.find_last_not_of(L' ') + 1);
        out << to_utf8(cells) << '\n';
    }
    return out ? static_cast<int>(status) : fail("writing the output file");
}
