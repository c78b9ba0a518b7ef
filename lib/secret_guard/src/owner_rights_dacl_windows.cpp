// The process's and its threads' DACL, built in fixed storage: nothing is allocated.
#include "owner_rights_dacl_windows.hpp"

#include <windows.h>

#include <tlhelp32.h> // needs windows.h first

namespace pwmill {

OwnerRightsDescriptor::OwnerRightsDescriptor(DWORD system_access, DWORD owner_access) noexcept {
    SID system{SID_REVISION, 1, SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID}};
    SID owner_rights{
        SID_REVISION, 1, SECURITY_CREATOR_SID_AUTHORITY, {SECURITY_CREATOR_OWNER_RIGHTS_RID}};
    ACL* acl = reinterpret_cast<ACL*>(dacl_);
    // The entries copy the SIDs, so these may go when the constructor returns.
    valid_ = InitializeAcl(acl, sizeof dacl_, ACL_REVISION) &&
             AddAccessAllowedAce(acl, ACL_REVISION, system_access, &system) &&
             AddAccessAllowedAce(acl, ACL_REVISION, owner_access, &owner_rights) &&
             InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
             SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

bool restrict_object(HANDLE object, DWORD system_access, DWORD owner_access) noexcept {
    OwnerRightsDescriptor rights(system_access, owner_access);
    // Protected: nothing inherited is merged into it. SetKernelObjectSecurity hands the
    // descriptor straight to the kernel, where SetSecurityInfo may first load an access provider
    // library: this also runs under the loader lock (early_dacl_windows.cpp).
    return rights.descriptor() != nullptr &&
           SetKernelObjectSecurity(object,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   rights.descriptor());
}

void restrict_process_and_threads() noexcept {
    restrict_object(GetCurrentProcess(), PROCESS_ALL_ACCESS, process_owner_access);
    restrict_object(GetCurrentThread(), THREAD_ALL_ACCESS, thread_owner_access);
    // The others: on Windows 10 and later, the loader's worker threads among them.
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) {
            continue;
        }
        if (const HANDLE thread = OpenThread(WRITE_DAC, FALSE, entry.th32ThreadID)) {
            restrict_object(thread, THREAD_ALL_ACCESS, thread_owner_access);
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
}

} // namespace pwmill
