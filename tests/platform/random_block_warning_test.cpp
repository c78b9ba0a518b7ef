#include "pwmill/platform/random_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pwmill::platform {
namespace {

using namespace std::chrono_literals;

const std::string expected_warning =
    "testsource: blocked for 60 seconds waiting to read random data from the kernel";

// A reader that takes `duration` before it fills the buffer with 0xab.
RandomReader slow_reader(std::chrono::milliseconds duration) {
    return [duration](std::span<unsigned char> destination) -> std::optional<std::string> {
        std::this_thread::sleep_for(duration);
        std::fill(destination.begin(), destination.end(), 0xab);
        return std::nullopt;
    };
}

TEST(BlockWarningTest, BlockedReadWarnsOnceAndStillDelivers) {
    std::vector<std::string> warnings;
    std::array<unsigned char, 16> bytes{};
    auto error = read_with_block_warning(slow_reader(300ms), bytes, "testsource", 20ms,
                                         [&](std::string_view w) { warnings.emplace_back(w); });
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(warnings, std::vector<std::string>{expected_warning});
    EXPECT_EQ(bytes[15], 0xab);
}

TEST(BlockWarningTest, TimelyReadCancelsTheWarning) {
    int warnings = 0;
    std::array<unsigned char, 16> bytes{};
    auto error = read_with_block_warning(slow_reader(0ms), bytes, "testsource", 10s,
                                         [&](std::string_view) { ++warnings; });
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(warnings, 0);
}

TEST(BlockWarningTest, FailureIsPassedThrough) {
    std::array<unsigned char, 16> bytes{};
    RandomReader failing = [](std::span<unsigned char>) -> std::optional<std::string> {
        return "testsource: no entropy";
    };
    auto error =
        read_with_block_warning(failing, bytes, "testsource", 10s, [](std::string_view) {});
    EXPECT_EQ(error, "testsource: no entropy");
}

// A reader that throws ends the call with its exception, whether the warning has come or not: the
// timer is cancelled rather than waited out, and never left running as the call unwinds.
struct ThrowingReaderCase {
    const char* name;
    std::chrono::milliseconds delay;
    std::size_t warnings;
};

class ThrowingReader : public ::testing::TestWithParam<ThrowingReaderCase> {};

TEST_P(ThrowingReader, PassesItsExceptionOnAndEndsTheTimer) {
    const ThrowingReaderCase& test_case = GetParam();
    std::vector<std::string> warnings;
    std::array<unsigned char, 16> bytes{};
    RandomReader throwing = [](std::span<unsigned char>) -> std::optional<std::string> {
        std::this_thread::sleep_for(100ms); // the timer runs meanwhile
        throw std::bad_alloc();
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(read_with_block_warning(throwing, bytes, "testsource", test_case.delay,
                                         [&](std::string_view w) { warnings.emplace_back(w); }),
                 std::bad_alloc);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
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
    auto error = read_with_block_warning(slow_reader(300ms), bytes, "testsource", 20ms,
                                         [&](std::string_view) {
                                             ++attempts;
                                             throw std::bad_alloc();
                                         });
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(bytes[15], 0xab);
}

TEST(SystemRandomTest, FillsEveryByteAndDiffersBetweenCalls) {
    // 4096 bytes cannot all stay zero by chance; two draws of 32 bytes cannot collide by chance.
    std::vector<unsigned char> large(4096, 0);
    ASSERT_FALSE(system_random_reader()(large).has_value());
    EXPECT_NE(std::count(large.begin(), large.end(), 0), 4096);
    EXPECT_LT(std::count(large.end() - 64, large.end(), 0), 64);
    std::array<unsigned char, 32> first{}, second{};
    ASSERT_FALSE(system_random_reader()(first).has_value());
    ASSERT_FALSE(system_random_reader()(second).has_value());
    EXPECT_NE(first, second);
}

} // namespace
} // namespace pwmill::platform
