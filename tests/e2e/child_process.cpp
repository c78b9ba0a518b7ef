/*
 * Forks a child, rearranges its streams, limits and signals, and replaces it with the program,
 * while the parent collects what arrives through the pipes. Pipes are made before the fork so that
 * both sides hold them; each side then closes the ends it does not use. The parent reads to the
 * end of the streams before it reaps the child, since a child blocked on a full pipe would never
 * exit.
 */
#include "child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <stdexcept>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pwmill::e2e {
namespace {

// The result points into `texts`, which must outlive it and stay unchanged. The closing null is
// what exec takes as the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// Connects the child's descriptor `target` as asked; returns the parent's read end or -1.
int prepare(Stream stream, int pipe_ends[2]) {
    if (stream == Stream::captured || stream == Stream::closed_pipe) {
        // Close-on-exec: a child started meanwhile by another thread must not hold this one's
        // pipes open.
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        if (stream == Stream::closed_pipe) {
            // Closed before the child starts, so its every write meets a pipe without readers.
            ::close(pipe_ends[0]);
            pipe_ends[0] = -1;
        }
        return pipe_ends[0];
    }
    // With -1 in both places, the closing loops after the fork pass over these entries.
    pipe_ends[0] = pipe_ends[1] = -1;
    return -1;
}

// Runs between fork and exec. dup2 makes a copy without close-on-exec, so the stream stays open in
// the program although the pipe's own descriptors do not.
void connect_in_child(Stream stream, int pipe_ends[2], int target) {
    switch (stream) {
    case Stream::captured:
    case Stream::closed_pipe:
        ::dup2(pipe_ends[1], target);
        break;
    case Stream::closed:
        ::close(target);
        break;
    case Stream::dev_full: {
        int full = ::open("/dev/full", O_WRONLY);
        ::dup2(full, target);
        break;
    }
    case Stream::over_size_limit: {
        // A writable array, because mkstemp puts the real name in place of the X's. Once unlinked,
        // the file lives only as long as a descriptor to it.
        char name[] = "/tmp/pwmill-size-limit-XXXXXX";
        int file = ::mkstemp(name);
        ::unlink(name);
        ::dup2(file, target);
        // Every write past the limit raises SIGXFSZ, whose default action ends the process.
        const struct rlimit zero = {0, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &zero);
        break;
    }
    }
}

// Reads both pipes to their ends. With a deadline, kills the child if they are still open then:
// a child's streams close when it ends.
void drain(int output_fd, int error_fd, ChildResult& result, pid_t pid, unsigned kill_after) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kill_after);
    struct pollfd fds[2] = {{output_fd, POLLIN, 0}, {error_fd, POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.error};
    // A stream that is not captured has -1 here and is not waited for; with neither captured the
    // loop is skipped.
    int open_count = (output_fd >= 0) + (error_fd >= 0);
    char buffer[65536];
    while (open_count > 0) {
        int timeout = -1;
        if (kill_after != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Clamped because poll takes a negative timeout as no timeout: a deadline already
            // passed must give 0, not an endless wait.
            timeout = static_cast<int>(std::max<long long>(left.count(), 0));
        }
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("poll failed");
        }
        if (ready == 0) {
            ::kill(pid, SIGKILL);
            kill_after = 0; // its streams close as it dies
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // Tests for any event, not just POLLIN: a writer that has gone may be reported as
            // POLLHUP alone, and the read below must then see the end of the stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll ignores a negative descriptor and sets its revents to 0, so the other
                // stream can go on alone.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

} // namespace

ChildResult run_child_with_observer(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const ChildOptions& options, void (*observer)(int, void*),
                                    void* context) {
    // Copied because exec wants pointers to non-const characters. All of this is built before the
    // fork, so the child has no need to allocate for it.
    std::vector<std::string> argument_texts = arguments;
    std::vector<std::string> environment_texts = options.environment;
    std::vector<char*> argv = pointers(argument_texts);
    std::vector<char*> envp = pointers(environment_texts);

    int output_pipe[2], error_pipe[2];
    const int output_fd = prepare(options.output, output_pipe);
    const int error_fd = prepare(options.error, error_pipe);

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // An ignored signal stays ignored across exec, so what the test process inherited must be
        // undone here. This comes before `ignored_signals` is applied, so a caller can still have
        // either signal ignored.
        std::signal(SIGPIPE, SIG_DFL); // the tool must protect itself
        std::signal(SIGXFSZ, SIG_DFL);
        if (options.stack_limit_kib != 0) {
            ::personality(ADDR_NO_RANDOMIZE);
            // Widened before multiplying: 4194304 KiB times 1024 is 2^32, which would wrap to 0 in
            // a 32-bit unsigned.
            const rlim_t bytes = rlim_t{options.stack_limit_kib} * 1024;
            const struct rlimit limit = {bytes, bytes};
            ::setrlimit(RLIMIT_STACK, &limit);
        }
        if (options.address_space_limit != 0) {
            const auto bytes = static_cast<rlim_t>(options.address_space_limit);
            const struct rlimit limit = {bytes, bytes};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        // SIG_BLOCK adds to the mask inherited from the calling thread, so an empty list leaves
        // that mask as it was.
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal : options.blocked_signals) {
            sigaddset(&blocked, signal);
        }
        ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
        for (const int signal : options.ignored_signals) {
            std::signal(signal, SIG_IGN);
        }
        if (options.no_signal_queue) {
            const struct rlimit none = {0, 0};
            ::setrlimit(RLIMIT_SIGPENDING, &none);
        }
        if (options.alarm_seconds != 0) {
            ::alarm(options.alarm_seconds);
        }
        if (options.close_input) {
            ::close(STDIN_FILENO);
        }
        connect_in_child(options.output, output_pipe, STDOUT_FILENO);
        connect_in_child(options.error, error_pipe, STDERR_FILENO);
        // The guard skips the -1 entries and spares descriptors 0 to 2, which are the child's
        // standard streams by now.
        for (int fd : {output_pipe[0], output_pipe[1], error_pipe[0], error_pipe[1]}) {
            if (fd > STDERR_FILENO) {
                ::close(fd);
            }
        }
        // Either call returns only when it fails. _exit then skips the exit handlers and stdio
        // buffers copied from the parent, and the caller sees status 127.
        if (options.replace_environment) {
            ::execve(program.c_str(), argv.data(), envp.data());
        } else {
            ::execv(program.c_str(), argv.data());
        }
        ::_exit(127);
    }
    // While the parent holds a write end, its read end never reports the end of the stream, and
    // drain would wait on after the child had gone.
    for (int fd : {output_pipe[1], error_pipe[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Nothing is read until the observer returns, and the kill deadline is counted from then. The
    // child may not have reached exec yet.
    if (observer != nullptr) {
        observer(pid, context);
    }
    ChildResult result;
    drain(output_fd, error_fd, result, pid, options.kill_after_seconds);
    int wait_status = 0;
    // Only an interrupted wait is repeated. Until this reaps the child, its pid cannot be reused,
    // so the kill in drain cannot hit another process.
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    // Just one of the two fields is set: a child killed at the deadline has signal 9 and keeps
    // status -1.
    if (WIFEXITED(wait_status)) {
        result.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        result.signal = WTERMSIG(wait_status);
    }
    return result;
}

ChildResult run_child(const std::string& program, const std::vector<std::string>& arguments,
                      const ChildOptions& options) {
    return run_child_with_observer(program, arguments, options, nullptr, nullptr);
}

} // namespace pwmill::e2e
