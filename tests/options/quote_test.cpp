/*
 * Pins down how text is quoted for display and which code points count as printable. The table
 * pairs input bytes with exact output: printable characters pass through, apart from the quote and
 * backslash, other valid characters become one escape each, and bytes that form no valid UTF-8 are
 * escaped one by one. The second test asks is_printable directly, also about values that valid
 * UTF-8 cannot carry.
 */
#include "pwmill/options/quote.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string_view>

#include "each_case.hpp"

using namespace std::string_view_literals;
using pwmill::options::is_printable;
using pwmill::options::quote;

namespace {

// Expected renderings are raw strings, so every backslash in them is one the quoting wrote.
const pwmill::test_support::Case<std::string_view, std::string_view> quote_cases[] = {
    {"empty", ""sv, R"("")"sv},
    {"plain ASCII", "cost 12, ok~"sv, R"("cost 12, ok~")"sv},
    {"quote and backslash", "a\"b\\c"sv, R"("a\"b\\c")"sv},
    {"named controls 7 to 13", "\a\b\t\n\v\f\r"sv, R"("\a\b\t\n\v\f\r")"sv},
    {"other controls", "\x00\x01\x06\x0e\x1b\x1f\x7f"sv, R"("\x00\x01\x06\x0e\x1b\x1f\x7f")"sv},
    {"C1 controls", "\xc2\x80\xc2\x85\xc2\x9f"sv, R"("\u0080\u0085\u009f")"sv},
    {"printable non-ASCII", "\xc3\xa9\xe6\xbc\xa2\xf0\x9f\x98\x80"sv,
     "\"\xc3\xa9\xe6\xbc\xa2\xf0\x9f\x98\x80\""sv},
    {"replacement character is a symbol", "\xef\xbf\xbd"sv, "\"\xef\xbf\xbd\""sv},
    {"no-break space", "\xc2\xa0"sv, R"("\u00a0")"sv},
    {"soft hyphen", "\xc2\xad"sv, R"("\u00ad")"sv},
    {"line separator", "\xe2\x80\xa8"sv, R"("\u2028")"sv},
    {"ideographic space", "\xe3\x80\x80"sv, R"("\u3000")"sv},
    {"byte order mark", "\xef\xbb\xbf"sv, R"("\ufeff")"sv},
    {"last BMP code point, a noncharacter", "\xef\xbf\xbf"sv, R"("\uffff")"sv},
    {"private use", "\xee\x80\x80"sv, R"("\ue000")"sv},
    {"unassigned", "\xcd\xb8"sv, R"("\u0378")"sv},
    {"astral format character", "\xf3\xa0\x80\x81"sv, R"("\U000e0001")"sv},
    {"last code point", "\xf4\x8f\xbf\xbf"sv, R"("\U0010ffff")"sv},
    {"overlong 2-byte slash", "\xc0\xaf"sv, R"("\xc0\xaf")"sv},
    {"overlong 2-byte with C1 lead", "\xc1\xbf"sv, R"("\xc1\xbf")"sv},
    {"overlong 3-byte", "\xe0\x80\xaf"sv, R"("\xe0\x80\xaf")"sv},
    {"overlong 3-byte, largest", "\xe0\x9f\xbf"sv, R"("\xe0\x9f\xbf")"sv},
    {"overlong 4-byte", "\xf0\x8f\xbf\xbf"sv, R"("\xf0\x8f\xbf\xbf")"sv},
    {"high surrogate", "\xed\xa0\x80"sv, R"("\xed\xa0\x80")"sv},
    {"low surrogate", "\xed\xbf\xbf"sv, R"("\xed\xbf\xbf")"sv},
    {"above U+10FFFF", "\xf4\x90\x80\x80"sv, R"("\xf4\x90\x80\x80")"sv},
    {"lead bytes F5 to FF", "\xf5\x80\x80\x80\xf8\xfe\xff"sv,
     R"("\xf5\x80\x80\x80\xf8\xfe\xff")"sv},
    {"lone continuation bytes", "a\x80\xbfz"sv, R"("a\x80\xbfz")"sv},
    {"truncated at the end", "A\xe2\x82"sv, R"("A\xe2\x82")"sv},
    {"truncated, resumes at the next byte", "\xe2\x82Z"sv, R"("\xe2\x82Z")"sv},
    {"bad continuation is read again as ASCII", "\xe2\x28\xa1"sv, R"("\xe2(\xa1")"sv},
    {"truncated 4-byte before a valid character", "\xf0\x9f\x98\xc3\xa9"sv,
     "\"\\xf0\\x9f\\x98\xc3\xa9\""sv},
    {"bad lead keeps the next quote escaped", "\xc3\""sv, R"("\xc3\"")"sv},
    {"surrogate followed by text", "\xed\xa0\x80z"sv, R"("\xed\xa0\x80z")"sv},
};

// After a bad lead byte, reading resumes at the very next byte. In e2 28 a1, only e2 is escaped,
// 28 is read afresh as "(", and a1 then stands alone. If c3 swallowed the quote after it, that
// quote would go out unescaped and seem to close the string.
TEST(Quote, RendersEachCase) {
    // The sv suffix gives each input its full length, so the zero byte that opens "other controls"
    // reaches quote instead of ending the text.
    pwmill::test_support::expect_each<std::string_view, std::string_view>(
        quote_cases, [](std::string_view text) { return quote(text); });
}

TEST(IsPrintable, FollowsGeneralCategories) {
    EXPECT_TRUE(is_printable(U' '));           // ASCII space: the only printable separator
    EXPECT_TRUE(is_printable(U'~'));           // Sm
    EXPECT_TRUE(is_printable(U'\u0300'));      // combining grave accent, Mn
    EXPECT_TRUE(is_printable(U'\u4e00'));      // inside a First/Last block of ideographs
    EXPECT_TRUE(is_printable(U'\U0001f600'));  // emoji, So
    // Needs character data from Unicode 15.0 or later; older data has this code point unassigned.
    EXPECT_TRUE(is_printable(U'\U0001fae8'));  // shaking face, new in Unicode 15.0
    // Holds only while Unicode leaves U+0378 unassigned. Data that assigns it would change this
    // line and the "unassigned" quote case together.
    EXPECT_FALSE(is_printable(U'\u0378'));     // unassigned, Cn
    EXPECT_FALSE(is_printable(U'\u00ad'));     // soft hyphen, Cf
    EXPECT_FALSE(is_printable(U'\u3000'));     // ideographic space, Zs
    EXPECT_FALSE(is_printable(U'\u2029'));     // paragraph separator, Zp
    // Together with '~' (0x7e) above, this fixes the upper edge of printable ASCII.
    EXPECT_FALSE(is_printable(U'\x7f'));       // Cc
    // Given as a number because C++ does not allow a surrogate as a universal character name. In
    // quote, the bytes ed a0 80 are escaped singly as malformed input.
    EXPECT_FALSE(is_printable(0xd800));        // surrogate, Cs
    EXPECT_FALSE(is_printable(U'\U000f0000')); // private use, Co
    // One past the last code point, U+10FFFF, so a lookup must give false for values beyond its
    // data too.
    EXPECT_FALSE(is_printable(0x110000));      // beyond Unicode
}

} // namespace
