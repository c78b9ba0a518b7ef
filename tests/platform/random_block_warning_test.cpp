// The system's random source, and which read a source gets: at once, or waiting. operator new is
// replaced for this test program alone, so that the allocations of a read can be counted, in
// whichever thread they come. How the warning beside a waiting read is written is told on Linux,
// where the tests can catch standard error (random_block_warning_region_test.cpp).
#include "pwmill/platform/random_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "pwmill/secret_guard/secret_guard.hpp"

namespace {

// While counting, every allocation is counted.
std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};

// Out of line: inlined into operator delete, free would meet blocks the compiler sees come from
// operator new, and take them for mismatched.
[[gnu::noinline]] void release(void* block) {
    std::free(block);
}

} // namespace

void* operator new(std::size_t size) {
    if (counting.load()) {
        allocations.fetch_add(1);
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}

namespace pwmill::platform {
namespace {

using namespace std::chrono_literals;

// Counts the allocations made meanwhile, from every thread.
class CountedAllocations {
public:
    CountedAllocations() {
        allocations = 0;
        counting = true;
    }
    CountedAllocations(const CountedAllocations&) = delete;
    CountedAllocations& operator=(const CountedAllocations&) = delete;
    ~CountedAllocations() { counting = false; }
};

// A source whose read without waiting says it would have to wait, and whose waiting read fills
// the buffer with 0xab after `duration`, or answers with `failure`.
RandomSource source_waiting(std::chrono::milliseconds duration,
                            const std::optional<std::string>& failure = std::nullopt) {
    return {.name = "testsource",
            .read = [=](std::span<unsigned char> destination) -> std::optional<std::string> {
                std::this_thread::sleep_for(duration);
                std::fill(destination.begin(), destination.end(), 0xab);
                return failure;
            },
            .read_without_waiting = [](std::span<unsigned char>) -> ImmediateRead {
                return {.would_wait = true, .failure = std::nullopt};
            }};
}

// A source that would have to wait is read waiting, and what that read comes to is the outcome.
TEST(BlockWarningTest, SourceThatWouldWaitIsReadWaiting) {
    std::array<unsigned char, 16> bytes{};
    EXPECT_EQ(read_with_block_warning(source_waiting(50ms), bytes, 10s), std::nullopt);
    EXPECT_EQ(bytes[15], 0xab);
    EXPECT_EQ(read_with_block_warning(source_waiting(50ms, "testsource: no entropy"), bytes, 10s),
              "testsource: no entropy");
}

// A source that cannot tell in advance is read waiting.
TEST(BlockWarningTest, SourceWithoutAnImmediateReadIsReadWaiting) {
    std::array<unsigned char, 16> bytes{};
    RandomSource source = source_waiting(0ms);
    source.read_without_waiting = {};
    EXPECT_EQ(read_with_block_warning(source, bytes, 10s), std::nullopt);
    EXPECT_EQ(bytes[15], 0xab);
}

// A source that answers at once, with its bytes or a failure, is not read again, and the call
// allocates nothing.
struct ImmediateCase {
    const char* name;
    std::optional<std::string> failure;
};

class ImmediateAnswer : public ::testing::TestWithParam<ImmediateCase> {};

TEST_P(ImmediateAnswer, IsTheOutcome) {
    const ImmediateCase& test_case = GetParam();
    int waiting_reads = 0;
    std::array<unsigned char, 16> bytes{};
    const RandomSource source{
        .name = "testsource",
        .read = [&](std::span<unsigned char>) -> std::optional<std::string> {
            ++waiting_reads;
            return std::nullopt;
        },
        .read_without_waiting = [&](std::span<unsigned char> destination) -> ImmediateRead {
            std::fill(destination.begin(), destination.end(), 0xcd);
            return {.would_wait = false, .failure = test_case.failure};
        }};
    std::optional<std::string> error;
    std::size_t allocated = 0;
    {
        const CountedAllocations counted;
        error = read_with_block_warning(source, bytes, 0ms);
        allocated = allocations.load();
    }
    EXPECT_EQ(error, test_case.failure);
    EXPECT_EQ(bytes[15], 0xcd);
    EXPECT_EQ(waiting_reads, 0);
    EXPECT_EQ(allocated, 0U); // a message this short fits in the string itself
}

INSTANTIATE_TEST_SUITE_P(BlockWarningTest, ImmediateAnswer,
                         ::testing::Values(ImmediateCase{"Bytes", std::nullopt},
                                           ImmediateCase{"Failure", "no entropy"}),
                         [](const ::testing::TestParamInfo<ImmediateCase>& info) {
                             return std::string(info.param.name);
                         });

// A read that waits past the warning's delay, in the secret region as the program makes it,
// allocates nothing for its warning, in any thread: the warning comes whatever memory is left.
TEST(BlockWarningTest, WaitingReadAllocatesNothingForItsWarning) {
    const RandomSource source = source_waiting(100ms);
    std::array<unsigned char, 16> bytes{};
    std::optional<std::string> error;
    std::size_t allocated = 0;
    {
        const CountedAllocations counted;
        auto work = [&](std::span<unsigned char>) noexcept {
            error = read_with_block_warning(source, bytes, 1ms);
        };
        EXPECT_TRUE(run_in_secret_region(16, work));
        allocated = allocations.load();
    }
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(bytes[15], 0xab);
    EXPECT_EQ(allocated, 0U);
}

TEST(SystemRandomTest, FillsEveryByteAndDiffersBetweenCalls) {
    // 4096 bytes cannot all stay zero by chance; two draws of 32 bytes cannot collide by chance.
    const RandomSource source = system_random_source();
    std::vector<unsigned char> large(4096, 0);
    ASSERT_FALSE(source.read(large).has_value());
    EXPECT_NE(std::count(large.begin(), large.end(), 0), 4096);
    EXPECT_LT(std::count(large.end() - 64, large.end(), 0), 64);
    std::array<unsigned char, 32> first{}, second{};
    ASSERT_FALSE(source.read(first).has_value());
    ASSERT_FALSE(source.read(second).has_value());
    EXPECT_NE(first, second);
}

// Long after the system has started, its generator is seeded: the read without waiting answers,
// with every byte.
TEST(SystemRandomTest, AnswersWithoutWaitingOnceSeeded) {
    const RandomSource source = system_random_source();
    ASSERT_TRUE(source.read_without_waiting);
    std::vector<unsigned char> large(4096, 0);
    const ImmediateRead read = source.read_without_waiting(large);
    ASSERT_FALSE(read.would_wait);
    ASSERT_FALSE(read.failure.has_value());
    EXPECT_LT(std::count(large.end() - 64, large.end(), 0), 64);
    std::array<unsigned char, 32> first{}, second{};
    ASSERT_FALSE(source.read_without_waiting(first).would_wait);
    ASSERT_FALSE(source.read_without_waiting(second).would_wait);
    EXPECT_NE(first, second);
}

} // namespace
} // namespace pwmill::platform
