// The program's writable memory searched for pieces of a password: every thread's stack, the
// heap, every anonymous or data mapping, and the argument block (argv, which /proc/PID/cmdline
// reads) on its own, since not every outcome has to clear it.
//
// At its exit: the program runs under ptrace and is stopped there (PTRACE_O_TRACEEXIT), when its
// memory is complete and no longer changes. While it runs: the caller stops it (SIGSTOP) and the
// search sorts each mapping where it finds a piece by the mapping's VmFlags. Either search reads
// /proc/PID/mem, which takes root for a program that is not dumpable.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "key_words.hpp"
#include "throwaway_user.hpp"

namespace pwmill::e2e {

// Any copy of eight bytes in a row counts: the leftovers seen in practice are register-sized
// pieces, not whole passwords. Random letters make a chance match in a few MiB negligible.
inline constexpr std::size_t window = 8;

// Letters and digits, `size` of them, from the system's random source.
std::string random_password(std::size_t size);

using test_support::key_words_in_memory;

// What is searched for, each secret with its name: the password and its bcrypt key words.
using Secrets = std::vector<std::pair<std::string, std::string>>;
Secrets password_and_key_words(const std::string& password);

struct Finding {
    std::string what;
    std::string where;
};

// A resource limit of the program, its soft and hard value both.
struct ResourceLimit {
    int resource;
    rlim_t value;
};

struct TraceOptions {
    // Keeps what the program writes on its standard output and error; else both go to /dev/null.
    bool capture_output = false;
    // NAME=VALUE settings on top of the inherited environment, a later one replacing an earlier
    // one of the same name.
    std::vector<std::string> environment;
    // Set before the program starts, in this order, then the user it runs as (else root's).
    std::vector<ResourceLimit> limits;
    std::optional<Identity> user;
    // Counts the threads the program starts (PTRACE_O_TRACECLONE).
    bool count_threads = false;
};

struct TracedRun {
    // Where the password or its key words were found (the first window of each per mapping),
    // outside the argument block and inside it.
    std::vector<Finding> findings;
    std::vector<Finding> argument_block_findings;
    int status = -1;         // the exit status, or -1
    int signal = 0;          // the signal that ended the program, or 0
    std::string output;      // captured standard output
    std::string error;       // captured standard error
    int threads_started = 0; // when counted
};

// Runs `arguments` (the program first) to its exit under ptrace and searches its memory there for
// the password and its bcrypt key words. A test failure when the program cannot be stopped at its
// exit or its memory cannot be read.
TracedRun run_and_search(const std::vector<std::string>& arguments, const std::string& password,
                         const TraceOptions& options);

// What the search of a stopped process found, by where: in mappings that are locked (VmFlags "lo",
// never swapped) and left out of core dumps ("dd"), and elsewhere (with the mapping's flags).
struct GuardedSearch {
    std::vector<Finding> guarded;
    std::vector<Finding> unguarded;
};

// Searches every writable mapping of the stopped process `pid` for the secrets. A test failure
// when its memory cannot be read.
GuardedSearch search_stopped(pid_t pid, const Secrets& secrets);

} // namespace pwmill::e2e
