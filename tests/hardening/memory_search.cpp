#include "memory_search.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

extern char** environ;

namespace pwmill::e2e {
namespace {

// One line of /proc/PID/smaps and the VmFlags of its mapping.
struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool writable = false;
    std::string name;
    std::string flags; // VmFlags, blank-separated, with a blank at each end
};

std::vector<Mapping> mappings(pid_t pid) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::vector<Mapping> found;
    std::string line;
    while (std::getline(smaps, line)) {
        if (line.rfind("VmFlags:", 0) == 0 && !found.empty()) {
            found.back().flags = line.substr(8) + " ";
            continue;
        }
        const std::size_t dash = line.find('-');
        const std::size_t blank = line.find(' ');
        if (dash == std::string::npos || blank == std::string::npos || dash > blank ||
            line.find(':') < blank) {
            continue; // a field line of the mapping before
        }
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, name;
        fields >> range >> permissions >> offset >> device >> inode;
        std::getline(fields >> std::ws, name);
        Mapping mapping;
        // The child is built for this test's own processor, so its addresses fit a pointer.
        mapping.start =
            static_cast<std::uintptr_t>(std::stoull(range.substr(0, dash), nullptr, 16));
        mapping.end = static_cast<std::uintptr_t>(std::stoull(range.substr(dash + 1), nullptr, 16));
        mapping.writable = permissions.size() > 1 && permissions[1] == 'w';
        mapping.name = name.empty() ? "[anonymous]" : name;
        found.push_back(mapping);
    }
    return found;
}

bool searched(const Mapping& mapping) {
    return mapping.writable && mapping.name != "[vvar]";
}

// The bytes of `mapping` that can be read; none for guard pages and the like.
std::string read_mapping(int memory, const Mapping& mapping) {
    std::string bytes(mapping.end - mapping.start, '\0');
    const ssize_t count =
        ::pread(memory, bytes.data(), bytes.size(), static_cast<off_t>(mapping.start));
    bytes.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return bytes;
}

int open_memory(pid_t pid) {
    const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    if (memory < 0) {
        ADD_FAILURE() << "cannot open the program's memory (root is needed)";
    }
    return memory;
}

// The argument block's bounds: fields 48 and 49 of /proc/PID/stat.
std::pair<std::uintptr_t, std::uintptr_t> argument_block(pid_t pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
    // The command name (field 2) may hold blanks; count fields after its closing parenthesis.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    std::uintptr_t start = 0, end = 0;
    for (int number = 3; fields >> field; ++number) {
        if (number == 48) {
            start = std::stoull(field);
        } else if (number == 49) {
            end = std::stoull(field);
            break;
        }
    }
    return {start, end};
}

// Adds the first window of each secret found in `bytes`, if any, to `findings`.
void find_windows(const std::string& bytes, const std::string& name, const Secrets& secrets,
                  std::vector<Finding>& findings) {
    for (const auto& [what, secret] : secrets) {
        for (std::size_t offset = 0; offset + window <= secret.size(); ++offset) {
            const std::size_t at = bytes.find(secret.substr(offset, window));
            if (at != std::string::npos) {
                std::ostringstream where;
                where << name << " +0x" << std::hex << at << " (bytes " << std::dec << offset
                      << ".." << offset + window << ")";
                findings.push_back({what, where.str()});
                break;
            }
        }
    }
}

// Reads every writable mapping of the stopped process and reports each window of a secret found,
// searching the argument block on its own.
void search_memory(pid_t pid, const Secrets& secrets, TracedRun& run) {
    const auto [block_start, block_end] = argument_block(pid);
    const int memory = open_memory(pid);
    if (memory < 0) {
        return;
    }
    for (const Mapping& mapping : mappings(pid)) {
        if (!searched(mapping)) {
            continue;
        }
        std::string bytes = read_mapping(memory, mapping);
        if (block_start >= mapping.start && block_end <= mapping.end &&
            block_end - mapping.start <= bytes.size()) {
            const auto first =
                bytes.begin() + static_cast<std::ptrdiff_t>(block_start - mapping.start);
            const auto last =
                bytes.begin() + static_cast<std::ptrdiff_t>(block_end - mapping.start);
            find_windows(std::string(first, last), "[argument block]", secrets,
                         run.argument_block_findings);
            std::fill(first, last, '\0');
        }
        find_windows(bytes, mapping.name, secrets, run.findings);
    }
    ::close(memory);
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

std::string name_of(const std::string& variable) {
    return variable.substr(0, variable.find('=') + 1);
}

// The inherited environment, each of `settings` replacing any variable of the same name, a later
// setting an earlier one.
std::vector<std::string> environment_with(const std::vector<std::string>& settings) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        variables.emplace_back(*variable);
    }
    for (const std::string& setting : settings) {
        const std::string name = name_of(setting);
        std::erase_if(variables,
                      [&](const std::string& variable) { return name_of(variable) == name; });
        variables.push_back(setting);
    }
    return variables;
}

// A file that stands in for one of the program's standard streams, read back once it has ended.
struct CapturedStream {
    std::FILE* file;

    explicit CapturedStream(bool wanted) : file(wanted ? std::tmpfile() : nullptr) {
        if (wanted && file == nullptr) {
            ADD_FAILURE() << "no temporary file for the program's output";
        }
    }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;
    ~CapturedStream() {
        if (file != nullptr) {
            std::fclose(file);
        }
    }

    std::string text() const {
        std::string text;
        if (file == nullptr) {
            return text;
        }
        const int descriptor = ::fileno(file);
        char buffer[4096];
        ssize_t count = 0;
        for (off_t at = 0; (count = ::pread(descriptor, buffer, sizeof buffer, at)) > 0;
             at += count) {
            text.append(buffer, static_cast<std::size_t>(count));
        }
        return text;
    }
};

} // namespace

std::string random_password(std::size_t size) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string password(size, '\0');
    for (char& c : password) {
        c = alphabet[pick(device)];
    }
    return password;
}

Secrets password_and_key_words(const std::string& password) {
    return {{"password", password}, {"bcrypt key words", key_words_in_memory(password)}};
}

TracedRun run_and_search(const std::vector<std::string>& arguments, const std::string& password,
                         const TraceOptions& options) {
    std::vector<std::string> argument_texts = arguments;
    std::vector<char*> argv = pointers(argument_texts);
    std::vector<std::string> environment_texts = environment_with(options.environment);
    std::vector<char*> envp = pointers(environment_texts);
    const CapturedStream output(options.capture_output), error(options.capture_output);

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (output.file != nullptr && error.file != nullptr) {
            ::dup2(::fileno(output.file), STDOUT_FILENO);
            ::dup2(::fileno(error.file), STDERR_FILENO);
            ::close(::fileno(output.file));
            ::close(::fileno(error.file));
        } else {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        for (const ResourceLimit& limit : options.limits) {
            const struct rlimit value = {limit.value, limit.value};
            if (::setrlimit(limit.resource, &value) != 0) {
                ::_exit(126);
            }
        }
        if (options.user.has_value() && become(*options.user) != 0) {
            ::_exit(126);
        }
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    TracedRun run;
    int status = 0;
    ::waitpid(pid, &status, 0); // stopped by the exec
    if (!WIFSTOPPED(status)) {
        ADD_FAILURE() << "the program did not start under ptrace: "
                      << (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                            : "wait status " + std::to_string(status))
                      << " (126: a limit or the user could not be set, 127: no exec)";
        return run;
    }
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL |
                 (options.count_threads ? PTRACE_O_TRACECLONE : 0));
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    bool searched = false;
    // The program's threads, once traced, stop and end on their own: each is waited for here, the
    // program's first thread last.
    std::set<pid_t> threads_seen;
    for (pid_t stopped; (stopped = ::waitpid(-1, &status, __WALL)) > 0;) {
        if (!WIFSTOPPED(status)) {
            if (stopped == pid) {
                break;
            }
            continue;
        }
        int deliver = 0;
        const int event = status >> 16;
        if (event == PTRACE_EVENT_EXIT) {
            if (stopped == pid) {
                search_memory(pid, password_and_key_words(password), run);
                searched = true;
            }
        } else if (event == PTRACE_EVENT_CLONE) {
            ++run.threads_started;
        } else if (stopped != pid && threads_seen.insert(stopped).second &&
                   WSTOPSIG(status) == SIGSTOP) {
            // A traced new thread starts with a stop of its own, which is not the program's.
        } else {
            deliver = WSTOPSIG(status);
        }
        ::ptrace(PTRACE_CONT, stopped, nullptr,
                 // NOLINTNEXTLINE(performance-no-int-to-ptr): ptrace takes the signal there
                 reinterpret_cast<void*>(static_cast<std::intptr_t>(deliver)));
    }
    EXPECT_TRUE(searched) << "the program was not stopped at its exit";
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.output = output.text();
    run.error = error.text();
    return run;
}

GuardedSearch search_stopped(pid_t pid, const Secrets& secrets) {
    GuardedSearch found;
    const int memory = open_memory(pid);
    if (memory < 0) {
        return found;
    }
    for (const Mapping& mapping : mappings(pid)) {
        if (!searched(mapping)) {
            continue;
        }
        const bool guarded = mapping.flags.find(" lo ") != std::string::npos &&
                             mapping.flags.find(" dd ") != std::string::npos;
        std::vector<Finding> findings;
        find_windows(read_mapping(memory, mapping), mapping.name, secrets, findings);
        for (Finding& finding : findings) {
            if (guarded) {
                found.guarded.push_back(std::move(finding));
            } else {
                finding.where += " (VmFlags:" + mapping.flags + ")";
                found.unguarded.push_back(std::move(finding));
            }
        }
    }
    ::close(memory);
    return found;
}

} // namespace pwmill::e2e
