// What the process lets in while it holds a password (docs/windows.md, Other processes, and
// Libraries):
//
// - Other processes. Windows checks a process's DACL each time someone opens it, and a process
//   may replace its own: a protected one that grants SYSTEM everything and the owner, through an
//   OWNER RIGHTS entry (which takes away the owner's implicit right to read and rewrite the
//   DACL), only to wait for the process and end it. No other process of the same user can then
//   open it to read its memory or its command line, write it, start a thread in it or take its
//   handles. Its threads get the same kind, the running ones here and the hashing one as it is
//   created, so that none can be read or redirected either; threads the system starts later keep
//   the default. The process's and the first thread's are set before the C runtime starts, by a
//   TLS callback (early_dacl_windows.cpp), and again here with every other thread running now.
//   A handle opened before them keeps its access, the one its creator was given among them, and
//   an administrator with the debug privilege is not held back by a DACL.
// - Libraries. Every library loaded once main runs comes from the system folder alone
//   (SetDefaultDllDirectories), never from the folder the executable was unpacked in nor the
//   current one: bcrypt.dll and crypt32.dll, for one, when the random bytes are drawn. Those the
//   loader resolves before main, the executable's imports (KERNEL32, ADVAPI32, msvcrt) and what
//   they import, are known DLLs on Windows, which it takes from the system's copies.
// - Crashes. A crash does not hold the process open behind an error dialog, nor hand its memory
//   to Windows Error Reporting.
//
// Each step is a best effort: what the system refuses is left as it was, and the run goes on.
#include <windows.h>

#include <tlhelp32.h> // needs windows.h first

#include "owner_rights_dacl_windows.hpp"
#include "pwmill/secret_guard/secret_guard.hpp"

namespace pwmill {
namespace {

// Every thread running now: main's, and any the system started before it.
void restrict_threads() {
    const DWORD self = GetCurrentProcessId();
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        restrict_object(GetCurrentThread(), THREAD_ALL_ACCESS, thread_owner_access);
        return;
    }
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != self) {
            continue;
        }
        if (const HANDLE thread = OpenThread(WRITE_DAC, FALSE, entry.th32ThreadID)) {
            restrict_object(thread, THREAD_ALL_ACCESS, thread_owner_access);
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
}

using SetDefaultDirectories = BOOL(WINAPI*)(DWORD flags);

// Windows 8 and later have it, and Windows 7 with KB2533623: looked up, so that the program still
// starts without it.
void load_libraries_from_system_folder() {
    const auto set_directories = reinterpret_cast<SetDefaultDirectories>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    if (set_directories != nullptr) {
        set_directories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
}

} // namespace

void guard_process() {
    load_libraries_from_system_folder();
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    restrict_object(GetCurrentProcess(), PROCESS_ALL_ACCESS, process_owner_access);
    restrict_threads();
}

} // namespace pwmill
