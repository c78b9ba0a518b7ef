// What the process lets in while it holds a password (docs/windows.md, Other processes, and
// Libraries):
//
// - Other processes. Windows checks a process's DACL each time someone opens it, and a process
//   may replace its own: a protected one that grants SYSTEM everything and the owner, through an
//   OWNER RIGHTS entry (which takes away the owner's implicit right to read and rewrite the
//   DACL), only to wait for the process, query its exit status and name, and end it. No other
//   process of the same user can then open it to read or write its memory, start a thread in it
//   or take its handles. The handle its creator was given, and an administrator with the debug
//   privilege, are not held back by a DACL.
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

#include <aclapi.h> // needs windows.h first

#include "pwmill/secret_guard/secret_guard.hpp"

namespace pwmill {
namespace {

// The owner may wait for the process, read its exit status and image name, and end it: what a
// shell or a task manager needs, and nothing that reaches into the process.
constexpr DWORD owner_access = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE;

// A DACL of two entries, each a SID of one sub-authority (SID itself has room for one).
constexpr DWORD dacl_size =
    sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sizeof(SID));

void keep_other_processes_out() {
    SID system{SID_REVISION, 1, SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID}};
    SID owner_rights{
        SID_REVISION, 1, SECURITY_CREATOR_SID_AUTHORITY, {SECURITY_CREATOR_OWNER_RIGHTS_RID}};
    alignas(DWORD) unsigned char buffer[dacl_size];
    ACL* dacl = reinterpret_cast<ACL*>(buffer);
    if (!InitializeAcl(dacl, sizeof buffer, ACL_REVISION) ||
        !AddAccessAllowedAce(dacl, ACL_REVISION, PROCESS_ALL_ACCESS, &system) ||
        !AddAccessAllowedAce(dacl, ACL_REVISION, owner_access, &owner_rights)) {
        return;
    }
    // Protected: nothing inherited is merged into it.
    SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT,
                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                    nullptr, dacl, nullptr);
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
    keep_other_processes_out();
}

} // namespace pwmill
