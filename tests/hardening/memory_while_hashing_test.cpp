// While the program hashes, the password and its bcrypt key words lie only in memory that is
// locked (never swapped) and left out of core dumps: every copy found in its writable memory must
// be in a mapping whose VmFlags in /proc/PID/smaps carry both "lo" and "dd". A word after the
// password, most likely the rest of a passphrase, is never used: no copy of it is left at all. That
// holds as root, who may lock any amount, and as an ordinary user whose lock limit (RLIMIT_MEMLOCK)
// is 64 KiB, the default of kernels before 5.16 and of many container runtimes: what the program
// locks fits it.
//
// A cost-16 run is stopped (SIGSTOP) at several points of its key schedule and searched through
// /proc/PID/mem (memory_search.hpp); reading the memory of a process that is not dumpable takes
// root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "memory_search.hpp"
#include "program_under_test.hpp"
#include "throwaway_user.hpp"

namespace pwmill::e2e {
namespace {

std::string program() {
    return test_support::program_under_test(PWMILL_BINARY);
}

struct Runner {
    const char* name;
    // A throwaway user with that RLIMIT_MEMLOCK, soft and hard; otherwise root, whose
    // CAP_IPC_LOCK lets it lock any amount.
    std::optional<rlim_t> ordinary_user_lock_limit;
};

void PrintTo(const Runner& runner, std::ostream* out) {
    *out << runner.name;
}

const Runner runners[] = {
    {"Root", std::nullopt},
    {"UserLocking64KiB", rlim_t{64} * 1024},
};

// Starts the program with stdout on /dev/null; as `user`, when set, with the runner's lock limit.
pid_t start(std::vector<std::string> arguments, const Runner& runner,
            const std::optional<Identity>& user) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDOUT_FILENO);
        if (user.has_value() && runner.ordinary_user_lock_limit.has_value()) {
            const rlim_t lock_limit = *runner.ordinary_user_lock_limit;
            const struct rlimit limit = {lock_limit, lock_limit};
            if (::setrlimit(RLIMIT_MEMLOCK, &limit) != 0 || become(*user) != 0) {
                ::_exit(126);
            }
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// A started program, killed and reaped however the test ends.
struct Started {
    pid_t pid;
    explicit Started(pid_t started) : pid(started) {}
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    ~Started() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

class MemoryWhileHashing : public ::testing::TestWithParam<std::tuple<Runner, std::size_t>> {};

TEST_P(MemoryWhileHashing, SecretsOnlyInLockedUndumpedMemory) {
    require_root("to read a process that is not dumpable and to run one as another user");
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    const Runner& runner = std::get<0>(GetParam());
    std::optional<Identity> user;
    if (runner.ordinary_user_lock_limit.has_value()) {
        user = unused_identity();
        ASSERT_TRUE(user.has_value()) << "no unused uid and gid in 61000..61999";
    }
    const ProgramCopy copy(program());
    ASSERT_FALSE(copy.path().empty()) << copy.error();
    const std::string password = random_password(std::get<1>(GetParam()));
    const Secrets secrets = password_and_key_words(password);
    const std::string later_word = random_password(12);
    Secrets searched = secrets;
    searched.emplace_back("the word after the password", later_word);

    const Started program_run{
        start({copy.path(), "-cost", "16", password, later_word}, runner, user)};
    const pid_t pid = program_run.pid;
    ASSERT_GT(pid, 0);
    const auto started = std::chrono::steady_clock::now();
    // Well after the start, when the key schedule runs (it takes seconds at cost 16).
    for (int millisecond : {300, 900, 1800}) {
        std::this_thread::sleep_until(started + std::chrono::milliseconds(millisecond));
        ::kill(pid, SIGSTOP);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
        ASSERT_TRUE(WIFSTOPPED(status))
            << "the program ended before " << millisecond << " ms, wait status " << status;
        const GuardedSearch found = search_stopped(pid, searched);
        for (const Finding& finding : found.unguarded) {
            ADD_FAILURE() << "at " << millisecond << " ms: " << finding.what << " in "
                          << finding.where;
        }
        for (const Finding& finding : found.guarded) {
            EXPECT_NE(finding.what, searched.back().first)
                << "at " << millisecond << " ms, in " << finding.where;
        }
        // The search works: the password's bytes bcrypt reads, and its key words, are there.
        for (const auto& [what, secret] : secrets) {
            bool seen = false;
            for (const Finding& finding : found.guarded) {
                seen = seen || finding.what == what;
            }
            EXPECT_TRUE(seen) << "at " << millisecond << " ms: no " << what
                              << " in locked, undumped memory";
        }
        ::kill(pid, SIGCONT);
    }
}

// Shorter than bcrypt's 72 bytes, and longer, where only the first 72 reach the region.
INSTANTIATE_TEST_SUITE_P(Passwords, MemoryWhileHashing,
                         ::testing::Combine(::testing::ValuesIn(runners),
                                            ::testing::Values(20, 200)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "Length" +
                                    std::to_string(std::get<1>(info.param));
                         });

} // namespace
} // namespace pwmill::e2e
