#include "pwmill/options/integer_literal.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace pwmill::options {
namespace {

struct Case {
    std::string text;
    LiteralStatus status;
    std::int64_t value = 0;
};

void PrintTo(const Case& c, std::ostream* out) {
    for (char character : c.text) {
        *out << ((character > ' ' && character < 127) ? character : '?');
    }
}

class IntegerLiteralTest : public testing::TestWithParam<Case> {};

TEST_P(IntegerLiteralTest, ReadsAs32BitSigned) {
    const Case& expected = GetParam();
    const IntegerLiteral literal = parse_integer_literal(expected.text, 32);
    EXPECT_EQ(literal.status, expected.status);
    if (expected.status == LiteralStatus::ok) {
        EXPECT_EQ(literal.value, expected.value);
    }
}

constexpr auto ok = LiteralStatus::ok;
constexpr auto parse_error = LiteralStatus::parse_error;
constexpr auto out_of_range = LiteralStatus::out_of_range;

INSTANTIATE_TEST_SUITE_P(
    Literals, IntegerLiteralTest,
    testing::Values(
        // Decimal, signs, zero.
        Case{"12", ok, 12}, Case{"+12", ok, 12}, Case{"-12", ok, -12}, Case{"0", ok, 0},
        Case{"-0", ok, 0}, Case{"+0", ok, 0}, Case{"", parse_error}, Case{"+", parse_error},
        Case{"-", parse_error}, Case{"--1", parse_error}, Case{"+-1", parse_error},
        // Base prefixes in either case; a prefix needs digits after it.
        Case{"0x1f", ok, 31}, Case{"0X1F", ok, 31}, Case{"-0xA", ok, -10}, Case{"0o17", ok, 15},
        Case{"0O17", ok, 15}, Case{"0b101", ok, 5}, Case{"0B1", ok, 1}, Case{"0x", parse_error},
        Case{"0b", parse_error}, Case{"0o", parse_error}, Case{"0b2", parse_error},
        Case{"0o8", parse_error}, Case{"0xg", parse_error},
        // A leading zero means octal, however many zeros.
        Case{"010", ok, 8}, Case{"0007", ok, 7}, Case{"-017", ok, -15}, Case{"08", parse_error},
        Case{"09", parse_error},
        // Underscores: single, between digits or after a prefix.
        Case{"1_000", ok, 1000}, Case{"0x_1f", ok, 31}, Case{"0_7", ok, 7}, Case{"0b1_0", ok, 2},
        Case{"1__0", parse_error}, Case{"_1", parse_error}, Case{"1_", parse_error},
        Case{"0x_", parse_error}, Case{"-_1", parse_error},
        // Nothing is trimmed.
        Case{" 1", parse_error}, Case{"1 ", parse_error}, Case{"1\n", parse_error},
        Case{"1e3", parse_error}, Case{"1.0", parse_error}, Case{"١", parse_error},
        // Signed 32-bit limits.
        Case{"2147483647", ok, 2147483647}, Case{"-2147483648", ok, -2147483648LL},
        Case{"2147483648", out_of_range}, Case{"-2147483649", out_of_range},
        Case{"0x7fffffff", ok, 2147483647}, Case{"-0x80000000", ok, -2147483648LL},
        Case{"4294967295", out_of_range}, Case{"0xffffffff", out_of_range},
        // Overflow of the unsigned width decides at once; a bad character before it does too.
        Case{"4294967296x", out_of_range}, Case{"99999999999_", out_of_range},
        Case{"4294967295x", parse_error}, Case{"42949672x99999", parse_error},
        Case{"1_2345678901", out_of_range}, Case{"1__2345678901", out_of_range},
        Case{"0x1_0000_0000", out_of_range}, Case{"0x_ffff_ffff_", parse_error}));

TEST(IntegerLiteralWidthTest, LimitsFollowTheWidth) {
    EXPECT_EQ(parse_integer_literal("127", 8).value, 127);
    EXPECT_EQ(parse_integer_literal("-128", 8).value, -128);
    EXPECT_EQ(parse_integer_literal("128", 8).status, LiteralStatus::out_of_range);
    EXPECT_EQ(parse_integer_literal("256x", 8).status, LiteralStatus::out_of_range);
    // A single digit above a tiny width's maximum is out of range, not a parse error.
    EXPECT_EQ(parse_integer_literal("8x", 3).status, LiteralStatus::out_of_range);
    EXPECT_EQ(parse_integer_literal("1__2", 1).status, LiteralStatus::out_of_range);
    EXPECT_EQ(parse_integer_literal("0x7fffffffffffffff", 63).status, LiteralStatus::out_of_range);
    EXPECT_EQ(parse_integer_literal("0x3fffffffffffffff", 63).value, 0x3fffffffffffffffLL);
    EXPECT_EQ(parse_integer_literal("-0x4000000000000000", 63).value, -0x4000000000000000LL);
}

} // namespace
} // namespace pwmill::options
