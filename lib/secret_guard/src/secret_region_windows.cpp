// The workspace is its own committed allocation; the work runs on a thread of its own, whose stack
// the system reserves (the executable's default reservation) and commits in part: the size given
// to CreateThread is, without STACK_SIZE_PARAM_IS_A_RESERVATION, the part committed when the
// thread starts, at the top of the reservation, with a guard page below it. That committed part,
// where the work's frames go, is locked, and so is the workspace. Windows has no core dump to keep
// them out of, but Windows Error Reporting reads a crashed process's memory: both blocks are
// excluded from its reports where the system offers that (Windows 10 and later).
//
// The system frees a thread's stack when the thread ends, so no one can clear it afterwards: the
// thread clears it itself before it returns, every committed page below its own frame, down to
// the lowest one (the TIB's StackLimit, which the guard page moves down should the work ever go
// deeper). The caller clears the workspace after the join. Where no thread can be started, the
// work runs on the caller's stack, which is not locked and which main clears at exit.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <span>

#include "owner_rights_dacl_windows.hpp"
#include "pwmill/secret_guard/secret_guard.hpp"
#include "region_watch.hpp"

namespace pwmill {
namespace {

// Committed when the thread starts, so the work's frames (a few KiB) never reach the guard page
// below it, and locked: with the workspace's page, 52 KiB, within the 64 KiB of locked memory the
// tool allows itself on every system, and well within the default minimum working set (about 200
// KiB), which is what VirtualLock may lock.
constexpr std::size_t thread_stack_commit = std::size_t{48} * 1024;

// run_task's own frame and the frame of the clearing call below it fit in this, so the first
// clearing pass never touches them; the second pass (secure_clear_stack) covers it.
constexpr std::size_t frames_margin = 4096;
static_assert(frames_margin < secure_clear_stack_size);

using RegisterExcluded = HRESULT(WINAPI*)(const void* address, DWORD size);
using UnregisterExcluded = HRESULT(WINAPI*)(const void* address);

// Locked and kept out of error reports for as long as it lives; each step a best effort.
class Guarded {
public:
    Guarded(void* address, std::size_t size) : address_(address), size_(size) {
        locked_ = VirtualLock(address, size) != 0;
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        const auto register_block = reinterpret_cast<RegisterExcluded>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "WerRegisterExcludedMemoryBlock")));
        unregister_ = reinterpret_cast<UnregisterExcluded>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "WerUnregisterExcludedMemoryBlock")));
        excluded_ = register_block != nullptr && unregister_ != nullptr &&
                    SUCCEEDED(register_block(address, static_cast<DWORD>(size)));
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    ~Guarded() {
        if (excluded_) {
            unregister_(address_);
        }
        if (locked_) {
            VirtualUnlock(address_, size_);
        }
    }

private:
    void* address_;
    std::size_t size_;
    bool locked_ = false;
    bool excluded_ = false;
    UnregisterExcluded unregister_ = nullptr;
};

struct Task {
    SecretWork work;
    std::span<unsigned char> workspace;
    void* context;
};

const NT_TIB* thread_block() {
#pragma GCC diagnostic push
    // GCC 12 misreads the segment-relative load inside NtCurrentTeb as an out-of-bounds read.
#pragma GCC diagnostic ignored "-Warray-bounds"
    return reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
#pragma GCC diagnostic pop
}

// Not inlined, so that its frame is the one the clearing stops below.
[[gnu::noinline]] DWORD WINAPI run_task(void* argument) {
    const Task& task = *static_cast<const Task*>(argument);
    auto* const top = static_cast<unsigned char*>(thread_block()->StackBase);
    auto* const committed = static_cast<unsigned char*>(thread_block()->StackLimit);
    // The committed part's top, where the work's frames go; all of it on Windows, where the
    // commit is exactly that. (Wine commits the whole reservation; only the top is locked there.)
    auto* const locked =
        top - std::min(thread_stack_commit, static_cast<std::size_t>(top - committed));
    const Guarded stack(locked, static_cast<std::size_t>(top - locked));
    task.work(task.workspace, task.context);
    region_watch::work_done();
    // Everything the work wrote lies below this frame: first every committed page from the lowest
    // up to a margin below the frame, then (secure_clear_stack) the frames just below it, where
    // the first clearing call ran; all before the lock ends. Above it lie only this frame and the
    // system's start of the thread, which never see the password.
    auto* const lowest = static_cast<unsigned char*>(thread_block()->StackLimit);
    auto* const frame = static_cast<unsigned char*>(__builtin_frame_address(0));
    if (frame - lowest > static_cast<std::ptrdiff_t>(frames_margin)) {
        secure_clear(lowest, static_cast<std::size_t>(frame - frames_margin - lowest));
    }
    secure_clear_stack();
    return 0;
}

} // namespace

bool run_in_secret_region(std::size_t workspace_size, SecretWork work, void* context) {
    const std::size_t size = std::max<std::size_t>(workspace_size, 1);
    void* block = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (block == nullptr) {
        return false;
    }
    {
        const Guarded guarded(block, size);
        Task task{work, std::span(static_cast<unsigned char*>(block), workspace_size), context};
        // A new thread starts with a copy of its creator's registers.
        secure_clear_registers();
        // The thread is born with the DACL the process gave itself: no other process of the user
        // may read its registers or redirect it (owner_rights_dacl_windows.hpp). The size is the
        // initial commit: the reservation is the executable's default.
        OwnerRightsDescriptor rights(THREAD_ALL_ACCESS, thread_owner_access);
        SECURITY_ATTRIBUTES attributes{sizeof attributes, rights.descriptor(), FALSE};
        region_watch::start();
        const HANDLE thread = CreateThread(rights.descriptor() != nullptr ? &attributes : nullptr,
                                           thread_stack_commit, run_task, &task, 0, nullptr);
        if (thread != nullptr) {
            // Times the work's marked waits meanwhile (watched_wait.cpp).
            region_watch::watch_until_done();
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        } else {
            region_watch::cancel();
            work(task.workspace, context);
        }
        // The whole workspace, SecureZeroMemory underneath.
        secure_clear(block, size);
    }
    VirtualFree(block, 0, MEM_RELEASE);
    return true;
}

} // namespace pwmill
