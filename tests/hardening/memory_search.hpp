// The program's writable memory searched at its exit for pieces of a password: every thread's
// stack, the heap, every anonymous or data mapping, and the argument block (argv, which
// /proc/PID/cmdline reads) on its own, since not every outcome has to clear it.
//
// The program runs under ptrace and is stopped at its exit (PTRACE_O_TRACEEXIT), when its memory
// is complete and no longer changes; the search then reads /proc/PID/mem.
#pragma once

#include "key_words.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace pwmill::e2e {

// Any copy of eight bytes in a row counts: the leftovers seen in practice are register-sized
// pieces, not whole passwords. Random letters make a chance match in a few MiB negligible.
inline constexpr std::size_t window = 8;

// Letters and digits, `size` of them, from the system's random source.
std::string random_password(std::size_t size);

using test_support::key_words_in_memory;

struct Finding {
    std::string what;
    std::string where;
};

struct TraceOptions {
    // Keeps what the program writes on its standard output and error; else both go to /dev/null.
    bool capture_output = false;
    // NAME=VALUE settings on top of the inherited environment, a later one replacing an earlier
    // one of the same name.
    std::vector<std::string> environment;
};

struct TracedRun {
    // Where the password or its key words were found (the first window of each per mapping),
    // outside the argument block and inside it.
    std::vector<Finding> findings;
    std::vector<Finding> argument_block_findings;
    int status = -1;    // the exit status, or -1
    int signal = 0;     // the signal that ended the program, or 0
    std::string output; // captured standard output
    std::string error;  // captured standard error
};

// Runs `arguments` (the program first) to its exit under ptrace and searches its memory there for
// the password and its bcrypt key words. A test failure when the program cannot be stopped at its
// exit or its memory cannot be read.
TracedRun run_and_search(const std::vector<std::string>& arguments, const std::string& password,
                         const TraceOptions& options);

} // namespace pwmill::e2e
