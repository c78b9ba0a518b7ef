// Clearing secrets so that no copy outlives its use: the one way the tool does it.
//
// secure_clear is for named objects. Copies the program never names (spill slots on the stack,
// values left in vector registers by string routines) are reached by the other two calls, made
// once the secret work is done and before a new thread could inherit the registers.
#pragma once

#include <cstddef>

namespace pwmill {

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

} // namespace pwmill
