// The system's random source and the warning beside a read that has to wait. operator new is
// replaced for this test program alone, so that a chosen allocation of a read can fail, in
// whichever thread it comes.
#include "pwmill/platform/random_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// While counting, the allocations are numbered from 1 and the one numbered `failing` throws.
std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> failing{0};
std::atomic<std::uint64_t> failed{0};

bool allocation_fails() {
    if (!counting.load()) {
        return false;
    }
    if (allocations.fetch_add(1) + 1 != failing.load()) {
        return false;
    }
    failed.fetch_add(1);
    return true;
}

// Out of line: inlined into operator delete, free would meet blocks the compiler sees come from
// operator new, and take them for mismatched.
[[gnu::noinline]] void release(void* block) {
    std::free(block);
}

} // namespace

void* operator new(std::size_t size) {
    if (allocation_fails()) {
        throw std::bad_alloc();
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

const std::string expected_warning =
    "testsource: blocked for 60 seconds waiting to read random data from the kernel";

// Counts the allocations made meanwhile, from every thread; allocation number `failing_number`
// fails (0: none).
class CountedAllocations {
public:
    explicit CountedAllocations(std::uint64_t failing_number = 0) {
        allocations = 0;
        failed = 0;
        failing = failing_number;
        counting = true;
    }
    CountedAllocations(const CountedAllocations&) = delete;
    CountedAllocations& operator=(const CountedAllocations&) = delete;
    ~CountedAllocations() { counting = false; }
};

// A source that would have to wait for `duration` from its first ask; after that it fills the
// buffer with 0xab, or answers with `failure`. Its waiting read is never to be used.
RandomSource source_ready_after(std::chrono::milliseconds duration,
                                const std::optional<std::string>& failure = std::nullopt) {
    auto first_ask = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    return {.name = "testsource",
            .read = [](std::span<unsigned char>) -> std::optional<std::string> {
                ADD_FAILURE() << "the waiting read was used";
                return "waited";
            },
            .read_without_waiting = [=](std::span<unsigned char> destination) -> ImmediateRead {
                const auto now = std::chrono::steady_clock::now();
                if (!first_ask->has_value()) {
                    *first_ask = now;
                }
                if (now - **first_ask < duration) {
                    return {.would_wait = true, .failure = std::nullopt};
                }
                std::fill(destination.begin(), destination.end(), 0xab);
                return {.would_wait = false, .failure = failure};
            }};
}

TEST(BlockWarningTest, BlockedReadWarnsOnceAndStillDelivers) {
    std::vector<std::string> warnings;
    std::array<unsigned char, 16> bytes{};
    auto error = read_with_block_warning(source_ready_after(300ms), bytes, 20ms,
                                         [&](std::string_view w) { warnings.emplace_back(w); });
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(warnings, std::vector<std::string>{expected_warning});
    EXPECT_EQ(bytes[15], 0xab);
}

// A source that cannot tell in advance is read waiting; no warning can come meanwhile.
TEST(BlockWarningTest, SourceWithoutAnImmediateReadIsReadWaiting) {
    int warnings = 0;
    std::array<unsigned char, 16> bytes{};
    RandomSource source{
        .name = "testsource",
        .read = [](std::span<unsigned char> destination) -> std::optional<std::string> {
            std::fill(destination.begin(), destination.end(), 0xab);
            return std::nullopt;
        },
        .read_without_waiting = {}};
    auto error = read_with_block_warning(source, bytes, 0ms, [&](std::string_view) { ++warnings; });
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(bytes[15], 0xab);
    EXPECT_EQ(warnings, 0);
}

TEST(BlockWarningTest, TimelyReadIsNotWarnedAbout) {
    int warnings = 0;
    std::array<unsigned char, 16> bytes{};
    auto error = read_with_block_warning(source_ready_after(50ms), bytes, 10s,
                                         [&](std::string_view) { ++warnings; });
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(bytes[15], 0xab);
    EXPECT_EQ(warnings, 0);
}

TEST(BlockWarningTest, FailureIsPassedThrough) {
    std::array<unsigned char, 16> bytes{};
    auto error = read_with_block_warning(source_ready_after(50ms, "testsource: no entropy"), bytes,
                                         10s, [](std::string_view) {});
    EXPECT_EQ(error, "testsource: no entropy");
}

// A source that answers at once, with its bytes or a failure, is not asked again, and the call
// allocates nothing: no warning's text.
struct ImmediateCase {
    const char* name;
    std::optional<std::string> failure;
};

class ImmediateAnswer : public ::testing::TestWithParam<ImmediateCase> {};

TEST_P(ImmediateAnswer, IsTheOutcomeAndWarnsOfNothing) {
    const ImmediateCase& test_case = GetParam();
    int waiting_reads = 0;
    int warnings = 0;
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
    const std::function<void(std::string_view)> warn = [&](std::string_view) { ++warnings; };
    std::optional<std::string> error;
    std::uint64_t allocated = 0;
    {
        const CountedAllocations counted;
        // With no delay at all, a read that went on asking would warn at once.
        error = read_with_block_warning(source, bytes, 0ms, warn);
        allocated = allocations.load();
    }
    EXPECT_EQ(error, test_case.failure);
    EXPECT_EQ(bytes[15], 0xcd);
    EXPECT_EQ(waiting_reads, 0);
    EXPECT_EQ(warnings, 0);
    EXPECT_EQ(allocated, 0U); // a message this short fits in the string itself
}

INSTANTIATE_TEST_SUITE_P(BlockWarningTest, ImmediateAnswer,
                         ::testing::Values(ImmediateCase{"Bytes", std::nullopt},
                                           ImmediateCase{"Failure", "no entropy"}),
                         [](const ::testing::TestParamInfo<ImmediateCase>& info) {
                             return std::string(info.param.name);
                         });

// A reader that throws ends the call with its exception, whether the warning has come or not.
struct ThrowingReaderCase {
    const char* name;
    std::chrono::milliseconds delay;
    std::size_t warnings;
};

class ThrowingReader : public ::testing::TestWithParam<ThrowingReaderCase> {};

TEST_P(ThrowingReader, PassesItsExceptionOn) {
    const ThrowingReaderCase& test_case = GetParam();
    std::vector<std::string> warnings;
    std::array<unsigned char, 16> bytes{};
    const RandomSource ready = source_ready_after(100ms);
    const RandomSource throwing{
        .name = ready.name,
        .read = ready.read,
        .read_without_waiting = [&](std::span<unsigned char> destination) -> ImmediateRead {
            if (!ready.read_without_waiting(destination).would_wait) {
                throw std::bad_alloc();
            }
            return {.would_wait = true, .failure = std::nullopt};
        }};
    EXPECT_THROW(read_with_block_warning(throwing, bytes, test_case.delay,
                                         [&](std::string_view w) { warnings.emplace_back(w); }),
                 std::bad_alloc);
    EXPECT_EQ(warnings.size(), test_case.warnings);
}

INSTANTIATE_TEST_SUITE_P(BlockWarningTest, ThrowingReader,
                         ::testing::Values(ThrowingReaderCase{"BeforeTheWarning", 10s, 0},
                                           ThrowingReaderCase{"AfterTheWarning", 1ms, 1}),
                         [](const ::testing::TestParamInfo<ThrowingReaderCase>& info) {
                             return std::string(info.param.name);
                         });

// Writing the warning may fail, out of memory as anything else: the read goes on and delivers,
// without the warning.
TEST(BlockWarningTest, WarningThatThrowsIsLeftOut) {
    int attempts = 0;
    std::array<unsigned char, 16> bytes{};
    auto error =
        read_with_block_warning(source_ready_after(300ms), bytes, 20ms, [&](std::string_view) {
            ++attempts;
            throw std::bad_alloc();
        });
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(bytes[15], 0xab);
}

// Each allocation of a read that waits long enough to warn fails in its turn: the warning's text
// and the copy the caller's warn makes, as the program's does. The read delivers every time, the
// warning comes whole or not at all, and nothing ends the program.
TEST(BlockWarningTest, EachAllocationFailingLeavesTheReadWhole) {
    int left_out = 0;
    std::uint64_t number = 1;
    for (;; ++number) {
        ASSERT_LE(number, 64U) << "the reads keep reaching allocation " << number;
        SCOPED_TRACE("allocation " + std::to_string(number) + " failing");
        const RandomSource source = source_ready_after(100ms);
        std::vector<std::string> warnings;
        warnings.reserve(2);
        const std::function<void(std::string_view)> warn = [&](std::string_view w) {
            warnings.emplace_back(w);
        };
        std::array<unsigned char, 16> bytes{};
        std::optional<std::string> error;
        bool threw = false;
        std::uint64_t failures = 0;
        {
            const CountedAllocations counted(number);
            try {
                error = read_with_block_warning(source, bytes, 1ms, warn);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            failures = failed.load();
        }
        EXPECT_FALSE(threw);
        EXPECT_FALSE(error.has_value());
        EXPECT_EQ(bytes[15], 0xab);
        if (failures == 0) {
            // The read made fewer allocations than `number`: it is the usual one, and warns.
            EXPECT_EQ(warnings, std::vector<std::string>{expected_warning});
            break;
        }
        if (warnings.empty()) {
            ++left_out;
        } else {
            EXPECT_EQ(warnings, std::vector<std::string>{expected_warning});
        }
    }
    // The text and the caller's copy at the least.
    EXPECT_GE(number, 3U);
    EXPECT_GT(left_out, 0);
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
