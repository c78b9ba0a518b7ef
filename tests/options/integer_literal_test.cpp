/*
 * Checks how an integer literal is read at a given bit width: which texts are accepted, with what
 * value, and whether a rejected one is a parse error or out of range. A table of cases runs at 32
 * bits through one parameterized test, and a second test uses other widths, down to 1 bit, to show
 * that the limits follow the width. The cases also fix which error wins when a text has two
 * faults.
 */
#include "pwmill/options/integer_literal.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace pwmill::options {
namespace {

// `value` stays 0 in the cases that expect an error, where it is not compared.
struct LiteralCase {
    std::string text;
    LiteralStatus status;
    std::int64_t value = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LiteralCase. Spaces, control characters and non-ASCII bytes become '?', which keeps test output
// printable: "1\n" shows as "1?".
void PrintTo(const LiteralCase& c, std::ostream* out) {
    for (char character : c.text) {
        *out << ((character > ' ' && character < 127) ? character : '?');
    }
}

class IntegerLiteralTest : public testing::TestWithParam<LiteralCase> {};

TEST_P(IntegerLiteralTest, ReadsAs32BitSigned) {
    const LiteralCase& expected = GetParam();
    const IntegerLiteral literal = parse_integer_literal(expected.text, 32);
    EXPECT_EQ(literal.status, expected.status);
    if (expected.status == LiteralStatus::ok) {
        EXPECT_EQ(literal.value, expected.value);
    }
}

constexpr auto ok = LiteralStatus::ok;
constexpr auto parse_error = LiteralStatus::parse_error;
constexpr auto out_of_range = LiteralStatus::out_of_range;

// Two limits are at work. Passing the unsigned maximum, 4294967295, ends the reading as out of
// range, so the x in "4294967296x" does not count. "4294967295x" still fits, so its x makes it a
// parse error. A well-formed number is then held to the signed limits, which is why "4294967295"
// alone is out of range.
INSTANTIATE_TEST_SUITE_P(
    Literals, IntegerLiteralTest,
    testing::Values(
        // Decimal, signs, zero.
        LiteralCase{"12", ok, 12}, LiteralCase{"+12", ok, 12}, LiteralCase{"-12", ok, -12},
        LiteralCase{"0", ok, 0}, LiteralCase{"-0", ok, 0}, LiteralCase{"+0", ok, 0},
        LiteralCase{"", parse_error}, LiteralCase{"+", parse_error}, LiteralCase{"-", parse_error},
        LiteralCase{"--1", parse_error}, LiteralCase{"+-1", parse_error},
        // Base prefixes in either case; a prefix needs digits after it.
        LiteralCase{"0x1f", ok, 31}, LiteralCase{"0X1F", ok, 31}, LiteralCase{"-0xA", ok, -10},
        LiteralCase{"0o17", ok, 15}, LiteralCase{"0O17", ok, 15}, LiteralCase{"0b101", ok, 5},
        LiteralCase{"0B1", ok, 1}, LiteralCase{"0x", parse_error}, LiteralCase{"0b", parse_error},
        LiteralCase{"0o", parse_error}, LiteralCase{"0b2", parse_error},
        LiteralCase{"0o8", parse_error}, LiteralCase{"0xg", parse_error},
        // A leading zero means octal, however many zeros.
        LiteralCase{"010", ok, 8}, LiteralCase{"0007", ok, 7}, LiteralCase{"-017", ok, -15},
        LiteralCase{"08", parse_error}, LiteralCase{"09", parse_error},
        // Underscores: single, between digits or after a prefix.
        LiteralCase{"1_000", ok, 1000}, LiteralCase{"0x_1f", ok, 31}, LiteralCase{"0_7", ok, 7},
        LiteralCase{"0b1_0", ok, 2}, LiteralCase{"1__0", parse_error},
        LiteralCase{"_1", parse_error}, LiteralCase{"1_", parse_error},
        LiteralCase{"0x_", parse_error}, LiteralCase{"-_1", parse_error},
        // Nothing is trimmed.
        LiteralCase{" 1", parse_error}, LiteralCase{"1 ", parse_error},
        LiteralCase{"1\n", parse_error}, LiteralCase{"1e3", parse_error},
        LiteralCase{"1.0", parse_error}, LiteralCase{"١", parse_error},
        // Signed 32-bit limits.
        LiteralCase{"2147483647", ok, 2147483647}, LiteralCase{"-2147483648", ok, -2147483648LL},
        LiteralCase{"2147483648", out_of_range}, LiteralCase{"-2147483649", out_of_range},
        LiteralCase{"0x7fffffff", ok, 2147483647}, LiteralCase{"-0x80000000", ok, -2147483648LL},
        LiteralCase{"4294967295", out_of_range}, LiteralCase{"0xffffffff", out_of_range},
        // Overflow of the unsigned width decides at once; a bad character before it does too.
        LiteralCase{"4294967296x", out_of_range}, LiteralCase{"99999999999_", out_of_range},
        LiteralCase{"4294967295x", parse_error}, LiteralCase{"42949672x99999", parse_error},
        LiteralCase{"1_2345678901", out_of_range}, LiteralCase{"1__2345678901", out_of_range},
        LiteralCase{"0x1_0000_0000", out_of_range}, LiteralCase{"0x_ffff_ffff_", parse_error}));

TEST(IntegerLiteralWidthTest, LimitsFollowTheWidth) {
    EXPECT_EQ(parse_integer_literal("127", 8).value, 127);
    EXPECT_EQ(parse_integer_literal("-128", 8).value, -128);
    EXPECT_EQ(parse_integer_literal("128", 8).status, LiteralStatus::out_of_range);
    // 256 passes the unsigned 8-bit maximum of 255 before the x is judged.
    EXPECT_EQ(parse_integer_literal("256x", 8).status, LiteralStatus::out_of_range);
    // A single digit above a tiny width's maximum is out of range, not a parse error.
    EXPECT_EQ(parse_integer_literal("8x", 3).status, LiteralStatus::out_of_range);
    // One bit holds at most 1 unsigned, so reading 12 overflows, and that outranks the doubled
    // underscore.
    EXPECT_EQ(parse_integer_literal("1__2", 1).status, LiteralStatus::out_of_range);
    // This is 2^63 - 1: it fits 63 unsigned bits but exceeds the signed maximum, 2^62 - 1, which
    // the next line accepts.
    EXPECT_EQ(parse_integer_literal("0x7fffffffffffffff", 63).status, LiteralStatus::out_of_range);
    EXPECT_EQ(parse_integer_literal("0x3fffffffffffffff", 63).value, 0x3fffffffffffffffLL);
    EXPECT_EQ(parse_integer_literal("-0x4000000000000000", 63).value, -0x4000000000000000LL);
}

} // namespace
} // namespace pwmill::options
