// The warning beside a random read that waits: written to standard error by a one-shot timer,
// once, while the read goes on; never for a read that returns in time, nor after the read has
// ended however it ended; also with too little address space left for a thread's stack. Linux:
// standard error is caught by moving its descriptor, and the address space is limited in a child
// process, from the size /proc/self/statm gives.
#include "pwmill/platform/random_source.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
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

// The timer borrows SIGALRM and the process's interval timer, and gives both back as they were.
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
