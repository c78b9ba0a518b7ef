// The DACL the process and its threads carry while a password is in them (docs/windows.md, Other
// processes): SYSTEM may do anything, and the owner, through an OWNER RIGHTS entry, only what is
// given here. OWNER RIGHTS also takes away the owner's implicit right to read and rewrite the DACL.
#pragma once

#include <windows.h>

namespace pwmill {

// What the owner keeps: waiting for the object; for the process also ending it, what a shell or a
// task manager needs, and for a thread asking its limited information. Nothing that reaches into
// the process: PROCESS_QUERY_LIMITED_INFORMATION is left out, as it reads the command line
// (ProcessCommandLineInformation, Windows 8.1 and later), which holds the password until the run
// blanks it, and to the end of a run that never does (help, an option error, the version).
// Listings find the process without a handle, in the system's list of processes.
inline constexpr DWORD process_owner_access = SYNCHRONIZE | PROCESS_TERMINATE;
inline constexpr DWORD thread_owner_access = SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION;

// A protected security descriptor holding such a DACL, in storage of its own (the descriptor
// points into it, so it stays where it was built).
class OwnerRightsDescriptor {
public:
    OwnerRightsDescriptor(DWORD system_access, DWORD owner_access) noexcept;
    OwnerRightsDescriptor(const OwnerRightsDescriptor&) = delete;
    OwnerRightsDescriptor& operator=(const OwnerRightsDescriptor&) = delete;

    // Null when the system refused to build it.
    ACL* dacl() noexcept { return valid_ ? reinterpret_cast<ACL*>(dacl_) : nullptr; }
    SECURITY_DESCRIPTOR* descriptor() noexcept { return valid_ ? &descriptor_ : nullptr; }

private:
    // Two entries, each a SID of one sub-authority (SID itself has room for one).
    static constexpr DWORD dacl_size =
        sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sizeof(SID));

    alignas(DWORD) unsigned char dacl_[dacl_size];
    SECURITY_DESCRIPTOR descriptor_{};
    bool valid_ = false;
};

// Replaces the object's DACL with a protected one of this kind; false when the system refuses.
bool restrict_object(HANDLE object, DWORD system_access, DWORD owner_access) noexcept;

// Gives the process and every thread of it running now such a DACL: the calling thread through its
// own handle, the others opened by their ids. A thread whose DACL is already set cannot be opened
// to set it again, and keeps it. Loads no library, allocates nothing: it also runs under the
// loader lock (early_dacl_windows.cpp).
void restrict_process_and_threads() noexcept;

} // namespace pwmill
