// What the preloaded allocation failer (fail_allocation.cpp) is told through the environment, and
// the record it keeps of a run in the file PWMILL_ALLOCATION_REPORT names.
#pragma once

#include <cstdint>

namespace pwmill::e2e {

// Call number N (counting from 1) of the allocation functions returns null; the calls after it
// succeed again.
inline constexpr const char* fail_one_variable = "PWMILL_FAIL_ALLOCATION";
// Call number N and every call after it return null.
inline constexpr const char* fail_from_variable = "PWMILL_FAIL_ALLOCATIONS_FROM";
// Set to 1: the program's random source would have to wait, as before the kernel's generator is
// seeded: getrandom with GRND_NONBLOCK fails with EAGAIN the first refused_random_reads times and
// answers after that, and a getrandom that may wait is answered after a short while.
inline constexpr const char* random_waits_variable = "PWMILL_RANDOM_WOULD_WAIT";
inline constexpr std::uint64_t refused_random_reads = 3;
// Set to N: the random source is one still being seeded that only a waiting reader gets seeded:
// every getrandom with GRND_NONBLOCK fails with EAGAIN, and a getrandom that may wait is answered
// after N seconds. Takes the place of random_waits_variable.
inline constexpr const char* random_blocks_variable = "PWMILL_RANDOM_BLOCKS_SECONDS";
// The file that receives an AllocationReport. It is mapped shared and kept up to date call by
// call, so it is complete however the program ends: exit, _exit or a signal.
inline constexpr const char* report_variable = "PWMILL_ALLOCATION_REPORT";

// Aligned for 64-bit atomic operations on 32-bit systems too.
struct alignas(8) AllocationReport {
    // The calls of malloc, calloc, realloc, reallocarray, aligned_alloc, posix_memalign,
    // memalign, valloc and pvalloc, numbered from the first one the environment could be read
    // for.
    std::uint64_t calls;
    // The calls made to fail.
    std::uint64_t failed;
    // Calls made before the environment could be read (before the C library set it up): neither
    // numbered nor ever failed.
    std::uint64_t unnumbered_calls;
    // The numbered calls made before this library's constructor ran: those of the libraries
    // started before it (libstdc++ sets its reserve for exceptions aside then), none of the
    // program's own.
    std::uint64_t calls_while_loading;
    // The program's getrandom calls that may not wait (GRND_NONBLOCK), and those that may.
    std::uint64_t random_reads_at_once;
    std::uint64_t random_reads_waiting;
};

} // namespace pwmill::e2e
