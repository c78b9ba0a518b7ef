// The clearing allocator's running out of memory: the pwmill_clearing_allocator target, which
// defines every form of operator new and delete, defines these too, and its allocation functions
// throw through throw_out_of_memory. A program that links the target calls them.
#pragma once

namespace pwmill {

// The C++ runtime allocates each exception it throws, and falls back on an emergency pool it sets
// aside as it loads; when even that pool could not be had, a std::bad_alloc that cannot be
// allocated ends the process in std::terminate, before any handler could blank the arguments. So
// the program sets a heap block aside first thing, and throw_out_of_memory gives it back to the C
// library just before it throws: the exception is then allocated from it.
//
// Returns false when not even the reserve can be had: memory is gone before the run began, and
// the caller ends as out of memory without throwing.
bool set_aside_out_of_memory_reserve() noexcept;

// Throws std::bad_alloc, with the reserve (if still set aside) given back first. The clearing
// allocator throws through it; so does any code that finds memory gone without an exception.
[[noreturn]] void throw_out_of_memory();

} // namespace pwmill
