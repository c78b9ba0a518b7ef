// Runs pwmill.exe once for each case of the shared table, inside one wine session: under 32-bit
// wine every process start is emulated and slow, so one launcher starting all the children costs
// far less than one wine command per case. What each child printed goes to a results file that
// the native pwmill_check_runs judges (libxcrypt is not at hand here).
//
// Usage: pwmill_run_cases <pwmill.exe> <runs.txt> <results> [focus] [closed-all|closed-per-status]
//
// "focus" runs the focus cases only, the others every case a Windows command line can carry.
// "closed-all" runs each case a second time with the stream it writes to (standard output for a
// hash or the version line, standard error otherwise) a pipe whose reader has gone;
// "closed-per-status" does so for the first case of each exit status only.
//
// Each record: "run <line> <open|closed> <status> <output bytes> <error bytes>\n", the output,
// the error and a line feed.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "case_table.hpp"
#include "child_start.hpp"

namespace {

using pwmill::cases::Case;
using pwmill::cases::Kind;
using pwmill::cases::status_of;
using pwmill::cases::Where;
using pwmill::windows_helpers::quoted;
using pwmill::windows_helpers::with_standard_handles;

std::optional<std::wstring> to_utf16(const std::string& text) {
    if (text.empty()) {
        return std::wstring{};
    }
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

struct Run {
    DWORD status = 0;
    std::string output;
    std::string error;
};

std::string read_back(HANDLE file) {
    std::string bytes;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    return bytes;
}

HANDLE scratch_file(const std::wstring& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

// A pipe whose reading end is already closed: every write into it fails.
HANDLE readerless_pipe() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    if (!CreatePipe(&reader, &writer, &inherit, 0)) {
        return INVALID_HANDLE_VALUE;
    }
    CloseHandle(reader);
    return writer;
}

std::optional<Run> run(const std::wstring& program, const std::wstring& command_line,
                       const std::wstring& scratch, bool close_output, bool close_error) {
    HANDLE output = close_output ? readerless_pipe() : scratch_file(scratch + L".out");
    HANDLE error = close_error ? readerless_pipe() : scratch_file(scratch + L".err");
    if (output == INVALID_HANDLE_VALUE || error == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    // No standard input: the program reads nothing.
    STARTUPINFOW startup = with_standard_handles(nullptr, output, error);
    std::wstring line = command_line; // CreateProcessW may write into it
    PROCESS_INFORMATION child{};
    std::optional<Run> result;
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &child)) {
        WaitForSingleObject(child.hProcess, INFINITE);
        Run done;
        GetExitCodeProcess(child.hProcess, &done.status);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
        if (!close_output) {
            done.output = read_back(output);
        }
        if (!close_error) {
            done.error = read_back(error);
        }
        result = done;
    }
    CloseHandle(output);
    CloseHandle(error);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: pwmill_run_cases <pwmill.exe> <runs.txt> <results> [focus] "
                             "[closed-all|closed-per-status]\n");
        return 2;
    }
    bool focus_only = false;
    bool closed_all = false;
    bool closed_per_status = false;
    for (int i = 4; i < argc; ++i) {
        const std::string word = argv[i];
        focus_only |= word == "focus";
        closed_all |= word == "closed-all";
        closed_per_status |= word == "closed-per-status";
    }
    std::vector<Case> cases;
    try {
        cases = pwmill::cases::parse_cases(pwmill::cases::read_file(argv[2]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pwmill_run_cases: %s\n", error.what());
        return 2;
    }
    const std::wstring program = *to_utf16(argv[1]);
    const std::wstring scratch = *to_utf16(std::string(argv[3]) + ".child");
    std::ofstream results(argv[3], std::ios::binary);
    std::set<int> statuses_closed;
    int trouble = 0;

    for (const Case& c : cases) {
        if (c.where == Where::posix || (focus_only && c.where != Where::focus)) {
            continue;
        }
        std::wstring command_line = quoted(program);
        bool carried = true;
        for (const std::string& argument : c.arguments) {
            const std::optional<std::wstring> wide = to_utf16(argument);
            carried &= wide.has_value();
            command_line += L" " + quoted(wide.value_or(L""));
        }
        if (!carried) {
            std::fprintf(stderr, "pwmill_run_cases: line %d is not UTF-8; mark it posix\n", c.line);
            ++trouble;
            continue;
        }
        const bool writes_output = c.kind == Kind::hash || c.kind == Kind::version;
        const bool close_too =
            closed_all || (closed_per_status && statuses_closed.insert(status_of(c.kind)).second);
        for (bool closed : {false, true}) {
            if (closed && !close_too) {
                break;
            }
            const std::optional<Run> done = run(program, command_line, scratch,
                                                closed && writes_output, closed && !writes_output);
            if (!done) {
                std::fprintf(stderr, "pwmill_run_cases: line %d: cannot start (error %lu)\n",
                             c.line, GetLastError());
                ++trouble;
                continue;
            }
            results << "run " << c.line << (closed ? " closed " : " open ") << done->status << ' '
                    << done->output.size() << ' ' << done->error.size() << '\n'
                    << done->output << done->error << '\n'
                    << std::flush; // a run cut short by a timeout still shows how far it got
        }
    }
    results.close();
    DeleteFileW((scratch + L".out").c_str());
    DeleteFileW((scratch + L".err").c_str());
    return !results || trouble > 0 ? 1 : 0;
}
