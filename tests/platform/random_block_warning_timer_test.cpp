// The warning beside a random read that waits: written to standard error by a one-shot timer,
// once, while the read goes on; never for a read that returns in time, nor after the read has
// ended however it ended; by the reading thread, while another waits for it; also with too little
// address space left for a thread's stack. Linux:
// standard error is caught by moving its descriptor, and the address space is limited in a child
// process, from the size /proc/self/statm gives.
#include "pwmill/platform/random_source.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <new>
#include <optional>
#include <ratio>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace pwmill::platform {
namespace {

using namespace std::chrono_literals;

const std::string expected_warning =
    "testsource: blocked for 60 seconds waiting to read random data from the kernel\n";

// A source that would have to wait, whose waiting read takes `duration` and fills the buffer with
// 0xab; `immediate` false: one that cannot tell in advance.
RandomSource source_waiting(std::chrono::milliseconds duration, bool immediate = true) {
    RandomSource source{
        .name = "testsource",
        .read = [duration](std::span<unsigned char> destination) -> std::optional<std::string> {
            std::this_thread::sleep_for(duration);
            std::fill(destination.begin(), destination.end(), 0xab);
            return std::nullopt;
        },
        .read_without_waiting = {}};
    if (immediate) {
        source.read_without_waiting = [](std::span<unsigned char>) -> ImmediateRead {
            return {.would_wait = true, .failure = std::nullopt};
        };
    }
    return source;
}

// Standard error goes to a file of its own while this lives; text() puts it back and returns what
// was written meanwhile.
class CapturedStandardError {
public:
    CapturedStandardError() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
        if (file_ == nullptr || saved_ < 0 || ::dup2(::fileno(file_), STDERR_FILENO) < 0) {
            ADD_FAILURE() << "standard error cannot be caught";
        }
    }
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;
    ~CapturedStandardError() { restore(); }

    std::string text() {
        restore();
        std::string caught;
        if (file_ != nullptr) {
            std::rewind(file_);
            std::array<char, 512> buffer{};
            for (std::size_t count; (count = std::fread(buffer.data(), 1, buffer.size(), file_));) {
                caught.append(buffer.data(), count);
            }
        }
        return caught;
    }

private:
    void restore() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }
    std::FILE* file_;
    int saved_;
};

struct WaitCase {
    const char* name;
    std::chrono::milliseconds read_takes;
    std::chrono::milliseconds delay;
    bool can_tell; // the source has a read without waiting
    bool warns;
};

class WaitingRead : public ::testing::TestWithParam<WaitCase> {};

// After the read, a wait well past the delay: a timer left armed would still write.
TEST_P(WaitingRead, WarnsOnceOnlyWhenItOutlastsTheDelay) {
    const WaitCase& test_case = GetParam();
    std::array<unsigned char, 16> bytes{};
    CapturedStandardError error;
    const std::optional<std::string> failure = read_with_block_warning(
        source_waiting(test_case.read_takes, test_case.can_tell), bytes, test_case.delay);
    std::this_thread::sleep_for(test_case.delay + 200ms);
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(bytes[15], 0xab);
    EXPECT_EQ(error.text(), test_case.warns ? expected_warning : "");
}

INSTANTIATE_TEST_SUITE_P(
    BlockWarningTest, WaitingRead,
    ::testing::Values(WaitCase{"Blocked", 300ms, 20ms, true, true},
                      WaitCase{"BlockedSourceThatCannotTell", 300ms, 20ms, false, true},
                      WaitCase{"BlockedFiveTimesTheDelay", 500ms, 100ms, true, true},
                      WaitCase{"InTime", 20ms, 200ms, true, false},
                      WaitCase{"InTimeSourceThatCannotTell", 20ms, 200ms, false, false}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// A read that throws ends the call with its exception, the warning written if it was due, and
// none after.
struct ThrowCase {
    const char* name;
    std::chrono::milliseconds delay;
    bool warns;
};

class ThrowingReader : public ::testing::TestWithParam<ThrowCase> {};

TEST_P(ThrowingReader, PassesItsExceptionOnAndDisarms) {
    const ThrowCase& test_case = GetParam();
    RandomSource source = source_waiting(0ms);
    source.read = [](std::span<unsigned char>) -> std::optional<std::string> {
        std::this_thread::sleep_for(100ms);
        throw std::bad_alloc();
    };
    std::array<unsigned char, 16> bytes{};
    CapturedStandardError error;
    EXPECT_THROW(read_with_block_warning(source, bytes, test_case.delay), std::bad_alloc);
    std::this_thread::sleep_for(test_case.delay + 200ms);
    EXPECT_EQ(error.text(), test_case.warns ? expected_warning : "");
}

INSTANTIATE_TEST_SUITE_P(BlockWarningTest, ThrowingReader,
                         ::testing::Values(ThrowCase{"BeforeTheWarning", 400ms, false},
                                           ThrowCase{"AfterTheWarning", 10ms, true}),
                         [](const ::testing::TestParamInfo<ThrowCase>& info) {
                             return std::string(info.param.name);
                         });

// The timer borrows SIGALRM and gives it back as it was; the process's interval timer, pending
// meanwhile, is not the warning's and runs on as it was.
TEST(BlockWarningTest, LeavesTheAlarmSignalAndTimerAsTheyWere) {
    struct sigaction before {};
    before.sa_handler = SIG_IGN;
    struct sigaction saved {};
    ASSERT_EQ(::sigaction(SIGALRM, &before, &saved), 0);
    const itimerval pending{.it_interval = {}, .it_value = {.tv_sec = 3600, .tv_usec = 0}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &pending, nullptr), 0);

    std::array<unsigned char, 16> bytes{};
    {
        CapturedStandardError error;
        EXPECT_EQ(read_with_block_warning(source_waiting(100ms), bytes, 10ms), std::nullopt);
        EXPECT_EQ(error.text(), expected_warning);
    }
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGALRM, &saved, &after), 0);
    itimerval left{};
    const itimerval stopped{};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &stopped, &left), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    EXPECT_GT(left.it_value.tv_sec, 3000);
}

// A read on a thread of its own while the main thread waits for it, as the secret region runs it:
// the signal goes to the reading thread alone, which then takes it before the timer is disarmed
// and the previous action is back. The read is one nanosleep, which the kernel does not restart
// after a handler (SA_RESTART notwithstanding): it ends early, with EINTR, only when its own thread
// took the signal. A reader that blocks SIGALRM could never take it, and gets no warning and no
// signal left pending. The previous action, set by the test, counts any signal that comes too
// late.
struct ThreadCase {
    const char* name;
    bool reader_blocks_alarm;
    bool interrupted; // the reader's sleep ended early
    bool warns;
};

class ReadOnAThread : public ::testing::TestWithParam<ThreadCase> {};

std::atomic<int> late_alarms{0};

extern "C" void count_late_alarm(int) {
    late_alarms.fetch_add(1);
}

sigset_t alarm_only() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    return set;
}

TEST_P(ReadOnAThread, TheReadingThreadTakesTheSignal) {
    const ThreadCase& test_case = GetParam();
    constexpr std::chrono::milliseconds delay = 20ms;
    constexpr timespec read_takes{.tv_sec = 0, .tv_nsec = 400'000'000};
    const sigset_t alarm = alarm_only();
    sigset_t main_mask;
    ASSERT_EQ(::pthread_sigmask(SIG_UNBLOCK, &alarm, &main_mask), 0);
    struct sigaction counting {};
    counting.sa_handler = count_late_alarm;
    struct sigaction saved {};
    ASSERT_EQ(::sigaction(SIGALRM, &counting, &saved), 0);
    late_alarms.store(0);

    bool interrupted = false;
    bool pending_after = false;
    std::optional<std::string> failure;
    std::array<unsigned char, 16> bytes{};
    CapturedStandardError error;
    std::thread reader([&] {
        if (test_case.reader_blocks_alarm) {
            ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        }
        RandomSource source = source_waiting(0ms);
        source.read = [&](std::span<unsigned char> destination) -> std::optional<std::string> {
            interrupted = ::nanosleep(&read_takes, nullptr) != 0 && errno == EINTR;
            std::fill(destination.begin(), destination.end(), 0xab);
            return std::nullopt;
        };
        failure = read_with_block_warning(source, bytes, delay);
        sigset_t pending;
        sigemptyset(&pending);
        pending_after = ::sigpending(&pending) == 0 && sigismember(&pending, SIGALRM) == 1;
        // A signal left pending would be taken here, by the counting handler.
        ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    });
    reader.join();
    std::this_thread::sleep_for(delay + 200ms);
    const std::string warning = error.text();
    ::sigaction(SIGALRM, &saved, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &main_mask, nullptr);

    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(bytes[15], 0xab);
    EXPECT_EQ(interrupted, test_case.interrupted);
    EXPECT_EQ(warning, test_case.warns ? expected_warning : "");
    EXPECT_FALSE(pending_after);
    EXPECT_EQ(late_alarms.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(BlockWarningTest, ReadOnAThread,
                         ::testing::Values(ThreadCase{"ReaderTakesIt", false, true, true},
                                           ThreadCase{"ReaderBlocksIt", true, false, false}),
                         [](const ::testing::TestParamInfo<ThreadCase>& info) {
                             return std::string(info.param.name);
                         });

// Reads on a thread of their own, each ending about when its warning is due, so that in some of
// them the timer fires just as the read returns. In a child whose SIGALRM action is the default
// one, which ends the process: a signal taken once the timer has put that action back ends it.
TEST(BlockWarningTest, OutlivesATimerDueAsTheReadEnds) {
    constexpr int reads = 1000;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const sigset_t alarm = alarm_only();
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        const int null = ::open("/dev/null", O_WRONLY);
        if (::sigaction(SIGALRM, &default_action, nullptr) != 0 ||
            ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr) != 0 || null < 0 ||
            ::dup2(null, STDERR_FILENO) < 0) {
            ::_exit(3);
        }
        for (int index = 0; index < reads; ++index) {
            // From 0.9 to 1.1 ms, about the 1 ms delay.
            timespec read_takes{.tv_sec = 0, .tv_nsec = 900'000 + (index % 200) * 1'000};
            std::thread reader([&read_takes] {
                RandomSource source = source_waiting(0ms);
                source.read =
                    [&read_takes](std::span<unsigned char>) -> std::optional<std::string> {
                    while (::nanosleep(&read_takes, &read_takes) != 0 && errno == EINTR) {
                    }
                    return std::nullopt;
                };
                std::array<unsigned char, 16> bytes{};
                read_with_block_warning(source, bytes, 1ms);
            });
            reader.join();
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status)));
}

// Well below the smallest stack a thread is given (8 MiB by default, the stack limit otherwise).
constexpr std::size_t spare_address_space = std::size_t{2} * 1024 * 1024;

std::size_t address_space_in_use() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Runs a read that waits 300 ms, with the warning due after 20 ms, in a child whose address space
// may grow by spare_address_space only; returns what the child wrote on standard error.
std::string warning_with_little_address_space() {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        ::dup2(pipe_ends[1], STDERR_FILENO);
        const rlimit limit{address_space_in_use() + spare_address_space,
                           address_space_in_use() + spare_address_space};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            ::_exit(3);
        }
        const RandomSource source = source_waiting(300ms);
        std::array<unsigned char, 16> bytes{};
        const std::optional<std::string> error = read_with_block_warning(source, bytes, 20ms);
        ::_exit(error.has_value() || bytes[15] != 0xab ? 4 : 0);
    }
    ::close(pipe_ends[1]);
    std::string warning;
    std::array<char, 256> buffer{};
    for (ssize_t count; (count = ::read(pipe_ends[0], buffer.data(), buffer.size())) > 0;) {
        warning.append(buffer.data(), static_cast<std::size_t>(count));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child wait status " << status;
    return warning;
}

TEST(BlockWarningTest, ComesWithTooLittleAddressSpaceForAThread) {
    EXPECT_EQ(warning_with_little_address_space(), expected_warning);
}

} // namespace
} // namespace pwmill::platform
