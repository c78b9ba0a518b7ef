// While the program hashes, the other processes of its own user cannot reach it: they can neither
// read its memory through /proc/PID/mem nor attach to it with ptrace, though they still see its
// process listing, with the password blanked. And no signal that ends it leaves a core file,
// whatever fs.suid_dumpable says and even when a root helper collects cores through a pipe.
//
// The program runs as a throwaway user (a uid and gid that no account has), with an unlimited
// core size: lowering it is the program's job. Every check also runs against an ordinary program
// of that user, which the same probes do reach and whose core is written: the refusals come from
// the program, not from the setup. The test needs root, to become that user and to change the
// system's core settings, which it puts back as it found them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "case_table.hpp"
#include "hash_oracle.hpp"
#include "printable.hpp"
#include "program_under_test.hpp"
#include "throwaway_user.hpp"

namespace pwmill::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::printable;

std::string program() {
    return test_support::program_under_test(PWMILL_BINARY);
}

// An ordinary program: one that does nothing to guard itself.
std::string ordinary_program() {
    for (const char* candidate : {"/usr/bin/sleep", "/bin/sleep"}) {
        if (::access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return "sleep";
}

const std::string password = "correct horse battery staple";

// Long enough at cost 16 (a few seconds) to be probed and signalled in the middle of the hashing.
std::vector<std::string> hashing_arguments(const std::string& copy) {
    return {copy, "-cost", "16", password, "ignored"};
}

std::vector<std::string> ordinary_arguments() {
    return {ordinary_program(), "30"};
}

// How /proc/PID/cmdline lists `arguments`: each one ended by a zero byte, the password (if there)
// and every argument after it turned into as many zero bytes as they had.
std::string listing_of(const std::vector<std::string>& arguments) {
    std::string listing;
    bool concealed = false;
    for (const std::string& argument : arguments) {
        concealed = concealed || argument == password;
        listing += concealed ? std::string(argument.size(), '\0') : argument;
        listing += '\0';
    }
    return listing;
}

std::string read_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string listing(pid_t pid) {
    return read_text("/proc/" + std::to_string(pid) + "/cmdline");
}

std::string describe_error(int error) {
    return error == 0
               ? std::string("success")
               : std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")";
}

// A started child, killed and reaped at the end of its scope unless it was waited for.
class Child {
public:
    Child() = default;
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    Child& operator=(Child&& other) = delete;

    pid_t pid() const { return pid_; }

    // Still running: neither ended nor a zombie. Leaves an ended child to be reaped.
    bool running() const {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    // Waits for the child's end; its wait status.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

// The core size limit a started child gets: the one the test runs with, or none at all.
enum class CoreLimit { inherited, unlimited };

// Whether this process may lift its core size limit. Root may not without CAP_SYS_RESOURCE when
// the hard limit is lower, as under sudo, which starts its command with both limits at 0, in a
// container that does not grant the capability. Tried in a child, which is then gone.
bool core_limit_can_be_lifted() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_max == RLIM_INFINITY) {
        return true;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
        ::_exit(::setrlimit(RLIMIT_CORE, &unlimited) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Starts `arguments` as `identity`, with the core size limit `core_limit` asks for. The errno of a
// failed start, if any, comes back through a pipe that a successful exec closes.
Child start_as(const Identity& identity, std::vector<std::string> arguments, CoreLimit core_limit,
               int& start_error) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int report[2];
    start_error = 0;
    if (::pipe2(report, O_CLOEXEC) != 0) {
        start_error = errno;
        return Child();
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        const struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
        int error = core_limit == CoreLimit::inherited || ::setrlimit(RLIMIT_CORE, &unlimited) == 0
                        ? become(identity)
                        : errno;
        if (error == 0) {
            ::execv(argv[0], argv.data());
            error = errno;
        }
        [[maybe_unused]] const ssize_t written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
        start_error = errno;
        ::close(report[0]);
        return Child();
    }
    Child child(pid);
    int error = 0;
    if (::read(report[0], &error, sizeof error) == sizeof error) {
        start_error = error;
    }
    ::close(report[0]);
    return child;
}

// Waits, for at most `limit`, until the child's listing is `expected`: it has started, and the
// program has blanked the password, which it does after guarding itself.
bool await_listing(const Child& child, const std::string& expected, std::string& seen,
                   std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        seen = listing(child.pid());
        if (seen == expected) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < deadline && child.running());
    return false;
}

// The start of the first mapping of a process, as root reads it from /proc/PID/maps.
std::uintptr_t first_mapping(pid_t pid) {
    std::istringstream maps(read_text("/proc/" + std::to_string(pid) + "/maps"));
    std::string range;
    maps >> range;
    return range.empty() ? 0 : static_cast<std::uintptr_t>(std::stoull(range, nullptr, 16));
}

// What a process of the throwaway user achieved against another process: an errno for each
// attempt, 0 where it succeeded.
struct ProbeReport {
    int identity_error;
    int memory_error; // opening /proc/PID/mem and reading its first mapping there
    int attach_error; // PTRACE_ATTACH
    int seize_error;  // PTRACE_SEIZE
    std::size_t listing_size;
    char listing[4096];
};

int read_memory(pid_t target, std::uintptr_t address) {
    const std::string path = "/proc/" + std::to_string(target) + "/mem";
    const int memory = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (memory < 0) {
        return errno;
    }
    unsigned char bytes[64];
    const ssize_t count = ::pread(memory, bytes, sizeof bytes, static_cast<off_t>(address));
    const int error = count > 0 ? 0 : count < 0 ? errno : EIO;
    ::close(memory);
    return error;
}

int attach(pid_t target) {
    if (::ptrace(PTRACE_ATTACH, target, nullptr, nullptr) != 0) {
        return errno;
    }
    // The attachment stops the target; let it go again.
    int status = 0;
    ::waitpid(target, &status, __WALL);
    ::ptrace(PTRACE_DETACH, target, nullptr, nullptr);
    return 0;
}

// A seized target is not stopped; it is released when the probing process exits.
int seize(pid_t target) {
    return ::ptrace(PTRACE_SEIZE, target, nullptr, nullptr) == 0 ? 0 : errno;
}

ProbeReport probe_as(const Identity& identity, pid_t target, std::uintptr_t address) {
    ProbeReport report{};
    report.identity_error = -1;
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        return report;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        report.identity_error = become(identity);
        if (report.identity_error == 0) {
            const std::string seen = listing(target);
            report.listing_size = std::min(seen.size(), sizeof report.listing);
            std::memcpy(report.listing, seen.data(), report.listing_size);
            report.memory_error = read_memory(target, address);
            report.attach_error = attach(target);
            report.seize_error = seize(target);
        }
        [[maybe_unused]] const ssize_t written = ::write(channel[1], &report, sizeof report);
        ::_exit(0);
    }
    ::close(channel[1]);
    if (pid > 0) {
        ProbeReport received{};
        std::size_t got = 0;
        ssize_t count = 0;
        auto* bytes = reinterpret_cast<char*>(&received);
        while (got < sizeof received &&
               (count = ::read(channel[0], bytes + got, sizeof received - got)) > 0) {
            got += static_cast<std::size_t>(count);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (got == sizeof received) {
            report = received;
        }
    }
    ::close(channel[0]);
    return report;
}

// Runs as a throwaway user a copy of the program that such a user may run.
class ThrowawayUserTest : public ::testing::Test {
protected:
    void SetUp() override {
        require_root("to run the program as a throwaway user and to set the core settings");
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const std::optional<Identity> unused = unused_identity();
        ASSERT_TRUE(unused.has_value()) << "no unused uid and gid in 61000..61999";
        user_ = *unused;
        ASSERT_FALSE(copy_.path().empty()) << copy_.error();
    }

    Identity user_{};
    ProgramCopy copy_{program()};
};

struct AccessCase {
    const char* name;
    bool hashing;     // the program under test; otherwise an ordinary program
    int memory_error; // what reading its /proc/PID/mem gives another process of the user
    int trace_error;  // what attaching to it with ptrace gives that process
};

void PrintTo(const AccessCase& test_case, std::ostream* out) {
    *out << test_case.name;
}

const AccessCase access_cases[] = {
    // The /proc files of a process that is not dumpable belong to root, so opening its memory is
    // refused before ptrace's own rule, which refuses the attachment, is asked.
    {"HashingProgram", true, EACCES, EPERM},
    {"OrdinaryProgram", false, 0, 0},
};

class SameUserAccess : public ThrowawayUserTest,
                       public ::testing::WithParamInterface<AccessCase> {};

TEST_P(SameUserAccess, ReachesOnlyAnUnguardedProcess) {
    const bool hashing = GetParam().hashing;
    const std::vector<std::string> arguments =
        hashing ? hashing_arguments(copy_.path()) : ordinary_arguments();
    int start_error = 0;
    Child child = start_as(user_, arguments, CoreLimit::inherited, start_error);
    ASSERT_EQ(start_error, 0) << "cannot start " << arguments[0] << " as uid " << user_.uid << ": "
                              << describe_error(start_error);
    const std::string expected = listing_of(arguments);
    std::string seen;
    ASSERT_TRUE(await_listing(child, expected, seen))
        << "listing " << printable(seen) << ", expected " << printable(expected);

    const ProbeReport report = probe_as(user_, child.pid(), first_mapping(child.pid()));
    ASSERT_EQ(report.identity_error, 0) << "the probe could not start as uid " << user_.uid << ": "
                                        << describe_error(report.identity_error);
    ASSERT_TRUE(child.running()) << "the probe came too late: the child has ended";

    // The listing stays readable to the user, blanked where the password stood.
    EXPECT_EQ(printable(std::string(report.listing, report.listing_size)), printable(expected));
    EXPECT_EQ(describe_error(report.memory_error), describe_error(GetParam().memory_error))
        << "reading /proc/PID/mem";
    EXPECT_EQ(describe_error(report.attach_error), describe_error(GetParam().trace_error))
        << "PTRACE_ATTACH";
    EXPECT_EQ(describe_error(report.seize_error), describe_error(GetParam().trace_error))
        << "PTRACE_SEIZE";
}

INSTANTIATE_TEST_SUITE_P(Targets, SameUserAccess, ::testing::ValuesIn(access_cases),
                         [](const ::testing::TestParamInfo<AccessCase>& info) {
                             return std::string(info.param.name);
                         });

// Locking is a best effort: a user who may lock no memory at all (ulimit -l 0, no CAP_IPC_LOCK)
// still gets the hash.
class LockLimit : public ThrowawayUserTest {};

TEST_F(LockLimit, OfZeroStillHashes) {
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        const struct rlimit none = {0, 0};
        if (::setrlimit(RLIMIT_MEMLOCK, &none) == 0 && become(user_) == 0) {
            ::execl(copy_.path().c_str(), copy_.path().c_str(), "-cost", "4", password.c_str(),
                    nullptr);
        }
        ::_exit(127);
    }
    ::close(output[1]);
    std::string printed;
    char buffer[256];
    for (ssize_t count; (count = ::read(output[0], buffer, sizeof buffer)) > 0;) {
        printed.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(output[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), cases::status_of(cases::Kind::hash));
    EXPECT_EQ(hash_mismatch(printed, password, 4), "");
}

// Writes a setting under /proc/sys. The kernel takes the text up to its newline; reading it back
// shows what was taken.
bool write_setting(const std::string& path, const std::string& text) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    const bool written =
        ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(file);
    return written && read_text(path) == text;
}

// A system-wide setting, written back exactly as it was read when the scope ends, even when the
// test fails on the way.
class SystemSetting {
public:
    explicit SystemSetting(std::string path) : path_(std::move(path)), saved_(read_text(path_)) {}
    ~SystemSetting() {
        if (changed_ && !write_setting(path_, saved_)) {
            ADD_FAILURE() << "cannot put " << path_ << " back to " << printable(saved_);
        }
    }
    SystemSetting(const SystemSetting&) = delete;
    SystemSetting& operator=(const SystemSetting&) = delete;

    // True when the setting now reads `value`.
    bool set(const std::string& value) {
        changed_ = true;
        return write_setting(path_, value + '\n');
    }

    bool saved() const { return !saved_.empty(); }

private:
    std::string path_;
    std::string saved_;
    bool changed_ = false;
};

const std::string core_pattern_path = "/proc/sys/kernel/core_pattern";
const std::string suid_dumpable_path = "/proc/sys/fs/suid_dumpable";

// The core settings as the test program found them, checked (and put back, should a test have
// failed to) once every test has run.
class CoreSettingsKept : public ::testing::Environment {
public:
    void SetUp() override {
        core_pattern_ = read_text(core_pattern_path);
        suid_dumpable_ = read_text(suid_dumpable_path);
    }
    void TearDown() override {
        check(core_pattern_path, core_pattern_);
        check(suid_dumpable_path, suid_dumpable_);
    }

private:
    static void check(const std::string& path, const std::string& found) {
        const std::string now = read_text(path);
        if (now != found) {
            const bool restored = write_setting(path, found);
            ADD_FAILURE() << path << " left as " << printable(now) << ", not " << printable(found)
                          << (restored ? "; put back" : "; cannot put back");
        }
    }

    std::string core_pattern_;
    std::string suid_dumpable_;
};

[[maybe_unused]] ::testing::Environment* const core_settings_kept =
    ::testing::AddGlobalTestEnvironment(new CoreSettingsKept);

enum class Collector { file, pipe };

struct CoreCase {
    const char* name;
    Collector collector;
    int suid_dumpable;
    int signal;
    bool hashing; // the program under test, which leaves no core; otherwise an ordinary program
};

void PrintTo(const CoreCase& test_case, std::ostream* out) {
    *out << test_case.name;
}

const CoreCase core_cases[] = {
    {"FileSuidDumpable0Quit", Collector::file, 0, SIGQUIT, true},
    {"FileSuidDumpable0Segv", Collector::file, 0, SIGSEGV, true},
    {"FileSuidDumpable2Quit", Collector::file, 2, SIGQUIT, true},
    {"FileSuidDumpable2Segv", Collector::file, 2, SIGSEGV, true},
    {"PipeSuidDumpable2Quit", Collector::pipe, 2, SIGQUIT, true},
    {"PipeSuidDumpable2Segv", Collector::pipe, 2, SIGSEGV, true},
    // The same settings do produce a core of an ordinary program.
    {"OrdinaryFileSuidDumpable0Quit", Collector::file, 0, SIGQUIT, false},
    {"OrdinaryFileSuidDumpable2Quit", Collector::file, 2, SIGQUIT, false},
    {"OrdinaryPipeSuidDumpable2Quit", Collector::pipe, 2, SIGQUIT, false},
};

// The name of the core of the process `pid` (in the test's own pid namespace) in the folder.
std::string core_name(Collector collector, pid_t pid) {
    return (collector == Collector::file ? "core." : "piped.") + std::to_string(pid);
}

// A file pattern is opened in the dumping process's own root, a piped one's helper runs in the
// initial root (and pid namespace) of the system. In a chroot or a container the folder exists
// only in the former: the helper reaches it through /proc/%P/root, the root of the dumping
// process as the initial pid namespace numbers it (%P). The kernel splits a piped pattern into
// arguments at every space and knows no quoting, so the shell command holds no space.
std::string core_pattern(Collector collector, const std::string& folder) {
    return collector == Collector::file ? folder + "/core.%p"
                                        : "|/bin/sh -c cat>/proc/%P/root" + folder + "/piped.%p";
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text.empty() ? "nothing" : text;
}

class CoreDump : public ThrowawayUserTest, public ::testing::WithParamInterface<CoreCase> {};

TEST_P(CoreDump, WrittenOnlyForAnUnguardedProcess) {
    const CoreCase& test_case = GetParam();
    // A core written to a file is bounded by the core size limit (one written to a pipe is not):
    // the guarded program is tried with the largest limit to be had, the ordinary one, which is
    // to show that a core is written, only where that limit can be lifted.
    const bool lifted = core_limit_can_be_lifted();
    if (!lifted && !test_case.hashing && test_case.collector == Collector::file) {
        GTEST_SKIP() << "no process can write a core file here: the hard core size limit is "
                        "below unlimited and cannot be raised without CAP_SYS_RESOURCE";
    }
    TemporaryDirectory cores("pwmill-core");
    ASSERT_FALSE(cores.path().empty()) << "cannot make a temporary directory";
    // Free of symbolic links: under /proc/%P/root an absolute link would lead out of that root.
    std::error_code error;
    const std::string folder = fs::canonical(cores.path(), error).string();
    ASSERT_FALSE(error) << cores.path() << ": " << error.message();
    ASSERT_EQ(folder.find(' '), std::string::npos) << "a core pattern cannot hold a space";
    // A core written to a file is written as the dumping user.
    ASSERT_EQ(::chown(folder.c_str(), user_.uid, user_.gid), 0);

    SystemSetting pattern(core_pattern_path);
    SystemSetting suid_dumpable(suid_dumpable_path);
    ASSERT_TRUE(pattern.saved() && suid_dumpable.saved()) << "cannot read the core settings";
    ASSERT_TRUE(pattern.set(core_pattern(test_case.collector, folder)));
    ASSERT_TRUE(suid_dumpable.set(std::to_string(test_case.suid_dumpable)));

    const std::vector<std::string> arguments =
        test_case.hashing ? hashing_arguments(copy_.path()) : ordinary_arguments();
    const auto started = std::chrono::steady_clock::now();
    int start_error = 0;
    Child child = start_as(user_, arguments, lifted ? CoreLimit::unlimited : CoreLimit::inherited,
                           start_error);
    ASSERT_EQ(start_error, 0) << "cannot start " << arguments[0] << " as uid " << user_.uid << ": "
                              << describe_error(start_error);
    std::string seen;
    ASSERT_TRUE(await_listing(child, listing_of(arguments), seen)) << "listing " << printable(seen);
    if (test_case.hashing) {
        std::this_thread::sleep_until(started + 1s);
    }
    ASSERT_TRUE(child.running()) << "ended before the signal";
    const pid_t pid = child.pid();
    ASSERT_EQ(::kill(pid, test_case.signal), 0);
    const int status = child.wait();

    ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
    EXPECT_EQ(WTERMSIG(status), test_case.signal);
    const bool core_dumped = WCOREDUMP(status);
    // The pattern holds for the whole system: a program that crashes meanwhile leaves its core in
    // the folder too, under its own pid.
    const std::string core = core_name(test_case.collector, pid);
    const auto core_written = [&] { return fs::exists(cores.path() + "/" + core); };
    if (test_case.hashing) {
        EXPECT_FALSE(core_dumped) << "the kernel reports a core dumped";
        // A pipe's helper is started before the process can be reaped; its shell may take a
        // moment more to create the file.
        std::this_thread::sleep_for(250ms);
        EXPECT_FALSE(core_written())
            << core << " in " << cores.path() << ", which holds " << joined(cores.entries());
    } else {
        EXPECT_TRUE(core_dumped) << "the kernel reports no core dumped";
        // The pipe's helper may still be starting.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!core_written() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(core_written()) << "no " << core << " in " << cores.path() << ", which holds "
                                    << joined(cores.entries());
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, CoreDump, ::testing::ValuesIn(core_cases),
                         [](const ::testing::TestParamInfo<CoreCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace pwmill::e2e
