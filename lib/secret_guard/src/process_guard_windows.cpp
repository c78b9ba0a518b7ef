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
//   the default. They are set before the C runtime starts, by a TLS callback
//   (early_dacl_windows.cpp), and again here, for the threads started since.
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

#include "owner_rights_dacl_windows.hpp"
#include "pwmill/secret_guard/secret_guard.hpp"

namespace pwmill {
namespace {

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
    // Again, with the threads started since the TLS callback set the first ones.
    restrict_process_and_threads();
}

} // namespace pwmill
