// The warning beside a random read that waits, as the program makes it: the read runs in the
// secret region, and the region's caller writes the warning to standard error, once, never before
// the delay, only for a read that outlasts it, and not at all once the read has ended however it
// ended; whatever the caller did with signals, and with little address space left. A read outside
// a region is not timed. Linux: standard error is caught through a pipe, whose reader notes when
// the warning came, and the address space is limited in a child process, from the size
// /proc/self/statm gives.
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
#include <chrono>
#include <csignal>
#include <cstddef>
#include <fstream>
#include <new>
#include <optional>
#include <ratio>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "pwmill/secret_guard/secret_guard.hpp"

namespace pwmill::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

// Standard error goes into a pipe while this lives; text() puts it back and returns what was
// written meanwhile, and first_write() when its first byte came.
class CapturedStandardError {
public:
    CapturedStandardError() : saved_(::dup(STDERR_FILENO)) {
        if (saved_ < 0 || ::pipe(ends_.data()) != 0 || ::dup2(ends_[1], STDERR_FILENO) < 0) {
            ADD_FAILURE() << "standard error cannot be caught";
            return;
        }
        ::close(ends_[1]);
        reader_ = std::thread([this] {
            std::array<char, 512> buffer{};
            for (ssize_t count; (count = ::read(ends_[0], buffer.data(), buffer.size())) > 0;) {
                if (caught_.empty()) {
                    first_write_ = Clock::now();
                }
                caught_.append(buffer.data(), static_cast<std::size_t>(count));
            }
        });
    }
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;
    ~CapturedStandardError() { restore(); }

    std::string text() {
        restore();
        return caught_;
    }
    Clock::time_point first_write() const { return first_write_; }

private:
    // The pipe's last writer goes, so the reader meets its end.
    void restore() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
        if (reader_.joinable()) {
            reader_.join();
            ::close(ends_[0]);
        }
    }
    int saved_;
    std::array<int, 2> ends_{-1, -1};
    std::thread reader_;
    std::string caught_;
    Clock::time_point first_write_{};
};

// What a read inside the secret region came to, and when it was called.
struct RegionRead {
    std::optional<std::string> failure;
    bool threw_bad_alloc = false;
    Clock::time_point called{};
};

RegionRead read_in_region(const RandomSource& source, std::span<unsigned char> bytes,
                          std::chrono::milliseconds delay) {
    RegionRead outcome;
    auto work = [&](std::span<unsigned char>) noexcept {
        outcome.called = Clock::now();
        try {
            outcome.failure = read_with_block_warning(source, bytes, delay);
        } catch (const std::bad_alloc&) {
            outcome.threw_bad_alloc = true;
        }
    };
    EXPECT_TRUE(run_in_secret_region(16, work));
    return outcome;
}

struct WaitCase {
    const char* name;
    std::chrono::milliseconds read_takes;
    std::chrono::milliseconds delay;
    bool can_tell; // the source has a read without waiting
    bool warns;
};

class WaitingRead : public ::testing::TestWithParam<WaitCase> {};

// After the region, a wait well past the delay: a line still to come would come then.
TEST_P(WaitingRead, WarnsOnceOnlyWhenItOutlastsTheDelay) {
    const WaitCase& test_case = GetParam();
    std::array<unsigned char, 16> bytes{};
    CapturedStandardError error;
    const RegionRead outcome = read_in_region(
        source_waiting(test_case.read_takes, test_case.can_tell), bytes, test_case.delay);
    std::this_thread::sleep_for(test_case.delay + 200ms);
    EXPECT_EQ(outcome.failure, std::nullopt);
    EXPECT_EQ(bytes[15], 0xab);
    ASSERT_EQ(error.text(), test_case.warns ? expected_warning : "");
    if (test_case.warns) {
        EXPECT_GE(error.first_write() - outcome.called, test_case.delay)
            << "warned before the delay";
    }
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

TEST_P(ThrowingReader, PassesItsExceptionOnAndEndsTheWait) {
    const ThrowCase& test_case = GetParam();
    RandomSource source = source_waiting(0ms);
    source.read = [](std::span<unsigned char>) -> std::optional<std::string> {
        std::this_thread::sleep_for(100ms);
        throw std::bad_alloc();
    };
    std::array<unsigned char, 16> bytes{};
    CapturedStandardError error;
    EXPECT_TRUE(read_in_region(source, bytes, test_case.delay).threw_bad_alloc);
    std::this_thread::sleep_for(test_case.delay + 200ms);
    EXPECT_EQ(error.text(), test_case.warns ? expected_warning : "");
}

INSTANTIATE_TEST_SUITE_P(BlockWarningTest, ThrowingReader,
                         ::testing::Values(ThrowCase{"BeforeTheWarning", 400ms, false},
                                           ThrowCase{"AfterTheWarning", 10ms, true}),
                         [](const ::testing::TestParamInfo<ThrowCase>& info) {
                             return std::string(info.param.name);
                         });

// Outside a region no one waits for the read, so no one times it: the read is all there is.
TEST(BlockWarningTest, ReadOutsideARegionIsNotTimed) {
    std::array<unsigned char, 16> bytes{};
    CapturedStandardError error;
    EXPECT_EQ(read_with_block_warning(source_waiting(100ms), bytes, 10ms), std::nullopt);
    EXPECT_EQ(bytes[15], 0xab);
    EXPECT_EQ(error.text(), "");
}

// The warning is no signal's: whatever the caller did with SIGALRM (its mask, which the region's
// thread inherits, and its action) and with the signal queue, it comes; the caller's action and
// its interval timer, pending meanwhile, are as they were, and no signal reached the process.
struct SignalCase {
    const char* name;
    bool block_alarm;
    void (*action)(int);
    bool no_signal_queue;
};

std::atomic<int> alarms_taken{0};

extern "C" void count_alarm(int) {
    alarms_taken.fetch_add(1);
}

class CallersSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(CallersSignals, NeitherStopNorDisturbTheWarning) {
    const SignalCase& test_case = GetParam();
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigset_t saved_mask;
    ASSERT_EQ(
        ::pthread_sigmask(test_case.block_alarm ? SIG_BLOCK : SIG_UNBLOCK, &alarm, &saved_mask), 0);
    struct sigaction callers {};
    callers.sa_handler = test_case.action;
    struct sigaction saved_action {};
    ASSERT_EQ(::sigaction(SIGALRM, &callers, &saved_action), 0);
    rlimit saved_queue{};
    ASSERT_EQ(::getrlimit(RLIMIT_SIGPENDING, &saved_queue), 0);
    if (test_case.no_signal_queue) {
        const rlimit none{0, saved_queue.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_SIGPENDING, &none), 0);
    }
    const itimerval pending{.it_interval = {}, .it_value = {.tv_sec = 3600, .tv_usec = 0}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &pending, nullptr), 0);
    alarms_taken.store(0);

    std::array<unsigned char, 16> bytes{};
    std::string warning;
    {
        CapturedStandardError error;
        EXPECT_EQ(read_in_region(source_waiting(300ms), bytes, 20ms).failure, std::nullopt);
        warning = error.text();
    }
    sigset_t signals_pending;
    sigemptyset(&signals_pending);
    ASSERT_EQ(::sigpending(&signals_pending), 0);
    itimerval left{};
    const itimerval stopped{};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &stopped, &left), 0);
    ::setrlimit(RLIMIT_SIGPENDING, &saved_queue);
    struct sigaction after {};
    ::sigaction(SIGALRM, &saved_action, &after);
    ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);

    EXPECT_EQ(warning, expected_warning);
    EXPECT_EQ(bytes[15], 0xab);
    EXPECT_EQ(after.sa_handler, test_case.action);
    EXPECT_GT(left.it_value.tv_sec, 3000);
    EXPECT_EQ(sigismember(&signals_pending, SIGALRM), 0);
    EXPECT_EQ(alarms_taken.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    BlockWarningTest, CallersSignals,
    ::testing::Values(SignalCase{"AlarmBlocked", true, count_alarm, false},
                      SignalCase{"AlarmIgnored", false, SIG_IGN, false},
                      SignalCase{"AlarmHandled", false, count_alarm, false},
                      SignalCase{"AlarmBlockedNoSignalQueue", true, count_alarm, true}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// Reads each ending about when its warning is due, so that in some of them the line is being
// written just as the read lets go of it: every line comes whole, at most one a read, and every
// read is answered.
TEST(BlockWarningTest, ReadsEndingAsTheWarningIsDueGiveWholeLines) {
    constexpr int reads = 300;
    int answered = 0;
    std::string written;
    {
        CapturedStandardError error;
        for (int index = 0; index < reads; ++index) {
            const auto read_takes = std::chrono::microseconds(900 + (index % 200) * 1);
            RandomSource source = source_waiting(0ms);
            source.read =
                [read_takes](std::span<unsigned char> destination) -> std::optional<std::string> {
                std::this_thread::sleep_for(read_takes);
                std::fill(destination.begin(), destination.end(), 0xab);
                return std::nullopt;
            };
            std::array<unsigned char, 16> bytes{};
            if (!read_in_region(source, bytes, 1ms).failure && bytes[15] == 0xab) {
                ++answered;
            }
        }
        written = error.text();
    }
    EXPECT_EQ(answered, reads);
    std::size_t lines = 0;
    for (std::string_view rest = written; !rest.empty();
         rest.remove_prefix(expected_warning.size())) {
        ASSERT_TRUE(rest.starts_with(expected_warning)) << "not a whole line: " << rest;
        ++lines;
    }
    EXPECT_LE(lines, static_cast<std::size_t>(reads));
}

// Well below the smallest stack a thread is given by default (8 MiB, the stack limit otherwise).
constexpr std::size_t spare_address_space = std::size_t{2} * 1024 * 1024;

std::size_t address_space_in_use() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Runs a read in the region that waits 300 ms, with the warning due after 20 ms, in a child whose
// address space may grow by spare_address_space only; returns what the child wrote on standard
// error.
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
        const RegionRead outcome = read_in_region(source, bytes, 20ms);
        ::_exit(outcome.failure.has_value() || bytes[15] != 0xab ? 4 : 0);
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

TEST(BlockWarningTest, ComesWithLittleAddressSpaceLeft) {
    EXPECT_EQ(warning_with_little_address_space(), expected_warning);
}

} // namespace
} // namespace pwmill::platform
