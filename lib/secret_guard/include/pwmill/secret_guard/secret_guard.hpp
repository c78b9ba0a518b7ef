// Guarding secrets: the one way the tool keeps a password from outliving its use or reaching
// other eyes while it is used.
//
// - Clearing. secure_clear is for named objects. Copies the program never names (spill slots on
//   the stack, values left in vector registers by string routines) are reached by
//   secure_clear_stack and secure_clear_registers, called once the secret work is done and before
//   a new thread could inherit the registers.
// - The secret region: memory and a stack for the work on a secret, locked where the system
//   allows it, left out of core dumps and crash reports, cleared whole before it is given back;
//   the caller's thread, which waits for the work, times the work's long waits.
// - The process guard: no debugger, memory reader or core file while the program runs.
// - The clearing allocator (the pwmill_clearing_allocator target, linked into the program): every
//   form of operator new and delete, each freed block cleared first, and the reserve that lets
//   running out of memory be reported by an exception whatever memory is left, whose functions
//   clearing_allocator.hpp declares.
//
// One backend file per operating system, and per processor for the registers.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

namespace pwmill {

// --- Clearing ----------------------------------------------------------------------------------

// Sets `size` bytes at `memory` to zero in a way the optimiser may not drop as a dead store.
void secure_clear(void* memory, std::size_t size) noexcept;

template <typename T> void secure_clear_object(T& object) {
    secure_clear(&object, sizeof object);
}

// Zeroes the vector registers that string and memory routines leave data in. Where the
// processor or operating system has none to clear, it does nothing.
void secure_clear_registers();

// Zeroes the stack below the caller's frame, down to secure_clear_stack_size bytes: the frames of
// the calls it made, which may hold spilled copies of what they worked on. On a stack the kernel
// grows (the main thread's), it stops where the mapping below ends; a guard page of a stack the
// program supplied counts as mapped, so there the stack must be deeper than that size.
void secure_clear_stack();

inline constexpr std::size_t secure_clear_stack_size = std::size_t{16} * 1024;

// --- The secret region -------------------------------------------------------------------------

// The region is locked in RAM where the system allows it (never written to swap), left out of
// core dumps and crash reports, and cleared whole before it is given back. The work runs on a
// stack inside the region, so that whatever the compiler spills while it works lands there too.
// A failure to lock changes nothing else: the work runs all the same.
using SecretWork = void (*)(std::span<unsigned char> workspace, void* context) noexcept;

// Runs `work` with `workspace_size` bytes of the region, zero-filled, as its workspace. Returns
// false, without running it, when the system has no memory for the region.
bool run_in_secret_region(std::size_t workspace_size, SecretWork work, void* context);

// The same for any callable taking the workspace; it must not throw.
template <typename Work> bool run_in_secret_region(std::size_t workspace_size, Work& work) {
    return run_in_secret_region(
        workspace_size,
        [](std::span<unsigned char> workspace, void* context) noexcept {
            (*static_cast<Work*>(context))(workspace);
        },
        &work);
}

// --- A long wait inside the region ------------------------------------------------------------

// Marks, for as long as it lives, a wait of the region's work on something outside the program
// (a random read that waits for the kernel's entropy). The region's caller, whose thread waits
// for the work anyway, times it: once the wait has lasted `delay`, it writes `line` (its line feed
// included) to standard error, once, and the wait goes on. No signal, timer, thread or allocation
// is involved, so the warning comes whatever the caller did with signals and whatever memory is
// left. `line` must stay as it is while this lives. Outside a region, or where the region's work
// runs on the caller's own thread (no thread could be started), a wait is not timed.
class WatchedWait {
public:
    WatchedWait(std::chrono::milliseconds delay, std::string_view line) noexcept;
    // Once this returns, the line is not written any more.
    ~WatchedWait();

    WatchedWait(const WatchedWait&) = delete;
    WatchedWait& operator=(const WatchedWait&) = delete;

private:
    bool marked_ = false; // the region's caller times this wait
};

// --- The process guard -------------------------------------------------------------------------

// Called first thing, before the arguments are read: no debugger or memory reader of the same
// user may attach, a crash or a signal writes no core file, and no crash dialog or report holds
// the process open. Whatever the system refuses is left as it was; the run goes on regardless.
void guard_process();

} // namespace pwmill
