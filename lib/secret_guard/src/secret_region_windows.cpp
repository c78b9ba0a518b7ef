// The workspace is its own committed allocation; the work runs on a thread created with a stack
// committed in full, and that committed stack is locked too. Windows has no core dump to keep it
// out of, but Windows Error Reporting reads a crashed process's memory: both blocks are excluded
// from its reports where the system offers that (Windows 10 and later).
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <span>

#include "pwmill/secret_guard/secret_guard.hpp"

namespace pwmill {
namespace {

// Committed when the thread starts, so the work's frames (a few KiB) never reach the guard page
// below it; small enough that it and the workspace fit the default minimum working set (about
// 200 KiB), which is what VirtualLock may lock.
constexpr std::size_t thread_stack_size = std::size_t{64} * 1024;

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

DWORD WINAPI run_task(void* argument) {
    const Task& task = *static_cast<const Task*>(argument);
    // The committed part of this thread's stack, as its thread information block records it.
#pragma GCC diagnostic push
    // GCC 12 misreads the segment-relative load inside NtCurrentTeb as an out-of-bounds read.
#pragma GCC diagnostic ignored "-Warray-bounds"
    const NT_TIB* thread_block = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
#pragma GCC diagnostic pop
    auto* low = static_cast<unsigned char*>(thread_block->StackLimit);
    auto* high = static_cast<unsigned char*>(thread_block->StackBase);
    {
        const Guarded stack(low, static_cast<std::size_t>(high - low));
        task.work(task.workspace, task.context);
        // The frames the work left lie below this one; the system frees the stack unread.
        secure_clear_stack();
    }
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
        const HANDLE thread = CreateThread(nullptr, thread_stack_size, run_task, &task, 0, nullptr);
        if (thread != nullptr) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        } else {
            work(task.workspace, context);
        }
        secure_clear(block, size);
    }
    VirtualFree(block, 0, MEM_RELEASE);
    return true;
}

} // namespace pwmill
