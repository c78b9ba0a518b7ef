// Starts the tool with chosen arguments and standard streams, and collects what it wrote.
#pragma once

#include <string>
#include <vector>

namespace pwmill::e2e {

// What the child's standard output or standard error is connected to.
// `over_size_limit` is a regular file written under a file-size limit of zero bytes.
enum class Stream { captured, closed, dev_full, closed_pipe, over_size_limit };

struct ChildOptions {
    Stream output = Stream::captured;
    Stream error = Stream::captured;
    bool close_input = false;
    // Replaces the whole environment when set.
    std::vector<std::string> environment;
    bool replace_environment = false;
    // The stack limit (ulimit -s) in KiB when not 0, and the stack placed where it would be without
    // address randomisation, so that a limit means the same room on every run.
    unsigned stack_limit_kib = 0;
    // The address-space limit (ulimit -v) in bytes when not 0.
    unsigned long long address_space_limit = 0;
    // Signals blocked, and signals ignored, as the child starts (both outlast exec), as a
    // supervisor or a shell may leave them.
    std::vector<int> blocked_signals;
    std::vector<int> ignored_signals;
    // An alarm of the caller's, alarm(2) seconds from the child's start, when not 0.
    unsigned alarm_seconds = 0;
    // No signal may be queued for the child (ulimit -i 0).
    bool no_signal_queue = false;
    // Seconds after which the child is killed (SIGKILL) if it is still running; 0: never.
    unsigned kill_after_seconds = 0;
};

struct ChildResult {
    std::string output;
    std::string error;
    int status = -1; // exit status, or -1
    int signal = 0;  // the signal that ended the child, or 0
};

// Runs `program` with `arguments` (argv[0] included) and waits for it.
ChildResult run_child(const std::string& program, const std::vector<std::string>& arguments,
                      const ChildOptions& options = {});

// Like run_child, but calls `observer(pid, context)` once the child has started.
ChildResult run_child_with_observer(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const ChildOptions& options, void (*observer)(int, void*),
                                    void* context);

} // namespace pwmill::e2e
