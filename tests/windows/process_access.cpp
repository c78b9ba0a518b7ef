// Starts a program the way a shell does and, while it hashes, tries what another process of the
// same user could: a fresh OpenProcess by its id, once for each right that reaches into a process
// (reading or writing its memory, starting a thread in it, taking its handles, reading its
// command line through its limited information) and once for each
// right the owner keeps, and a fresh OpenThread of each of its threads for each right that reads
// or redirects a thread. Its DACL is read back through the handle CreateProcess gave, which a
// DACL set later does not narrow: the creator's own handle is never what is tested.
//
// Usage: process_access <program> <report file> <argument>...
//
// The child inherits the standard handles; the launcher exits with its exit code (125 when it
// cannot be started). The report has one line each:
//   initial <SDDL>       the DACL before the child ran
//   dacl <SDDL>          the DACL while it hashes
//   mid-hash yes|no      whether the child had blanked its command line (it does so just before
//                        hashing) and was still running after every open
//   <RIGHT> granted|refused|failed <error>, for the process
//   <RIGHT> granted on <n> of <threads> threads, for each thread found once the child has
//                        started its hashing thread (a second one)
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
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

// The rights tried, each alone: first those the owner must not get, then those it keeps, then the
// right to rewrite the DACL, which OWNER RIGHTS takes from the owner.
const std::pair<DWORD, const char*> rights[] = {
    {PROCESS_VM_READ, "PROCESS_VM_READ"},
    {PROCESS_VM_WRITE, "PROCESS_VM_WRITE"},
    {PROCESS_VM_OPERATION, "PROCESS_VM_OPERATION"},
    {PROCESS_CREATE_THREAD, "PROCESS_CREATE_THREAD"},
    {PROCESS_DUP_HANDLE, "PROCESS_DUP_HANDLE"},
    {PROCESS_QUERY_LIMITED_INFORMATION, "PROCESS_QUERY_LIMITED_INFORMATION"},
    {SYNCHRONIZE, "SYNCHRONIZE"},
    {PROCESS_TERMINATE, "PROCESS_TERMINATE"},
    {WRITE_DAC, "WRITE_DAC"},
};

std::string dacl_of(HANDLE process) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(process, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return "<unreadable>";
    }
    wchar_t* text = nullptr;
    std::string sddl = "<unconvertible>";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        sddl = to_utf8(text);
        LocalFree(text);
    }
    LocalFree(descriptor);
    return sddl;
}

// Whether a copy of the command line now reads otherwise than when first read. A 32-bit child's
// own copy becomes readable only once it runs: its first reading is then the line as given.
bool changed(const ChildMemory& memory, std::map<std::string, std::wstring>& first) {
    bool differs = false;
    for (const CommandLineCopy& copy : memory.command_lines()) {
        if (const std::optional<std::wstring> text = memory.text(copy)) {
            const auto [seen, inserted] = first.emplace(copy.name, *text);
            differs = differs || (!inserted && seen->second != *text);
        }
    }
    return differs;
}

std::string try_open(DWORD pid, DWORD right) {
    const HANDLE opened = OpenProcess(right, FALSE, pid);
    if (opened != nullptr) {
        CloseHandle(opened);
        return "granted";
    }
    const DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED ? "refused" : "failed " + std::to_string(error);
}

// The rights on a thread that reach into the process: reading its registers, redirecting it.
const std::pair<DWORD, const char*> thread_rights[] = {
    {THREAD_GET_CONTEXT, "THREAD_GET_CONTEXT"},
    {THREAD_SET_CONTEXT, "THREAD_SET_CONTEXT"},
    {THREAD_SUSPEND_RESUME, "THREAD_SUSPEND_RESUME"},
};

std::vector<DWORD> threads_of(DWORD pid) {
    std::vector<DWORD> threads;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more;
             more = Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID == pid) {
                threads.push_back(entry.th32ThreadID);
            }
        }
        CloseHandle(snapshot);
    }
    return threads;
}

std::size_t thread_count(DWORD pid) {
    return threads_of(pid).size();
}

// "<RIGHT> granted on <n> of <threads> threads", for each thread of the process found now.
std::vector<std::string> try_threads(DWORD pid) {
    const std::vector<DWORD> threads = threads_of(pid);
    std::vector<std::string> outcomes;
    for (const auto& [right, name] : thread_rights) {
        std::size_t granted = 0;
        for (DWORD thread : threads) {
            if (const HANDLE opened = OpenThread(right, FALSE, thread)) {
                CloseHandle(opened);
                ++granted;
            }
        }
        outcomes.push_back(std::string(name) + " granted on " + std::to_string(granted) + " of " +
                           std::to_string(threads.size()) + " threads");
    }
    return outcomes;
}

const Failure fail("process_access");

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: process_access <program> <report file> <argument>...\n");
        return 125;
    }
    // The tests' arguments hold no blanks or quotes: quoting each is enough.
    std::wstring line = L"\"" + to_utf16(argv[1]) + L"\"";
    for (int index = 3; index < argc; ++index) {
        line += L" \"" + to_utf16(argv[index]) + L"\"";
    }
    STARTUPINFOW startup = with_own_standard_handles();
    PROCESS_INFORMATION child{};
    const std::wstring program = to_utf16(argv[1]);
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &child)) {
        return fail("CreateProcessW");
    }
    const ChildMemory memory(child.hProcess);
    const std::string initial = dacl_of(child.hProcess);
    std::map<std::string, std::wstring> given;
    changed(memory, given);
    ResumeThread(child.hThread);

    // Until the command line is blanked, which the program does once its options are read and
    // before it hashes, or until it ends.
    bool blanked = false;
    while (!blanked && WaitForSingleObject(child.hProcess, 1) == WAIT_TIMEOUT) {
        blanked = changed(memory, given);
    }
    // And until the hashing thread has started: a second thread.
    while (blanked && thread_count(child.dwProcessId) < 2 &&
           WaitForSingleObject(child.hProcess, 1) == WAIT_TIMEOUT) {
    }
    std::vector<std::string> outcomes;
    for (const auto& [right, name] : rights) {
        outcomes.push_back(std::string(name) + " " + try_open(child.dwProcessId, right));
    }
    for (std::string& outcome : try_threads(child.dwProcessId)) {
        outcomes.push_back(std::move(outcome));
    }
    const std::string dacl = dacl_of(child.hProcess);
    const bool mid_hash = blanked && WaitForSingleObject(child.hProcess, 0) == WAIT_TIMEOUT;

    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 125;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);

    std::ofstream report(argv[2], std::ios::binary);
    report << "initial " << initial << "\ndacl " << dacl << "\nmid-hash "
           << (mid_hash ? "yes" : "no") << '\n';
    for (const std::string& outcome : outcomes) {
        report << outcome << '\n';
    }
    if (!report) {
        return fail("writing the report");
    }
    return static_cast<int>(status);
}
