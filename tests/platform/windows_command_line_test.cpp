/*
 * Runs two constant tables of cases, one through split_command_line and one through utf16_to_utf8,
 * and compares each result with the one written beside it. The split table fixes how blanks,
 * quotes and backslashes divide a line into arguments. The conversion table covers the UTF-8
 * lengths and surrogates, paired or not. The tests share no changing state, so a new rule needs
 * only a new row.
 */
#include "pwmill/platform/windows_command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pwmill::platform {
namespace {

// Before a quote, each two backslashes give one, and an odd one left over makes the quote literal:
// five give two and a quote, four give two and the quote opens or closes a quoted part.
struct SplitCase {
    const char* rule;
    // Built from a literal without a length, so the view would end at a zero byte in the text.
    std::string_view command_line;
    // The program name comes first. No arguments at all, {}, differs from one empty argument,
    // {""}.
    std::vector<std::string> arguments;
};

// Raw strings keep the backslashes and quotes exactly as a Windows command line would hold them.
const SplitCase split_cases[] = {
    {"empty line", "", {}},
    {"blank line", " \t  \t", {}},
    {"single name", "prog", {"prog"}},
    {"blank runs count as one, at both ends too", "  prog \t a\t\tb  ", {"prog", "a", "b"}},
    {"quotes keep spaces and tabs", R"(prog "a b" "c	d")", {"prog", "a b", "c\td"}},
    {"quoted part inside an argument", R"(prog a"b c"d)", {"prog", "ab cd"}},
    {"empty quotes make an empty argument", R"(prog "" x "")", {"prog", "", "x", ""}},
    {"unterminated quote runs to the end", R"(prog "a b)", {"prog", "a b"}},
    {"backslashes without a quote are literal",
     R"(prog a\b a\\b \\ c:\dir\)",
     {"prog", R"(a\b)", R"(a\\b)", R"(\\)", R"(c:\dir\)"}},
    {"one backslash escapes the quote", R"(prog \"a b)", {"prog", R"("a)", "b"}},
    {"two backslashes give one, the quote opens", R"(prog \\"a b")", {"prog", R"(\a b)"}},
    {"three backslashes give one and a quote", R"(prog \\\"a b)", {"prog", R"(\"a)", "b"}},
    {"four backslashes give two, the quote opens", R"(prog \\\\"a b")", {"prog", R"(\\a b)"}},
    {"five backslashes give two and a quote", R"(prog \\\\\"a)", {"prog", R"(\\"a)"}},
    {"escaped quote inside quotes", R"(prog "a\"b c")", {"prog", R"(a"b c)"}},
    {"even run closes the quotes", R"(prog "a\\" b)", {"prog", R"(a\)", "b"}},
    {"doubled quote inside quotes gives one and closes",
     R"(prog "a""b c")",
     {"prog", R"(a"b)", "c"}},
    {"doubled quote at the end of a quoted part", R"(prog "a""")", {"prog", R"(a")"}},
    {"doubled quote outside quotes opens and closes", R"(prog a""b)", {"prog", "ab"}},
    {"four quotes give one quote", R"(prog """")", {"prog", R"(")"}},
    {"tripled quotes around words", R"(prog """a b""")", {"prog", R"("a)", R"(b")"}},
    {"even run before a doubled quote", R"(prog "a\\"" b")", {"prog", R"(a\")", "b"}},
    {"program name follows the same rules",
     R"("C:\Program Files\pwmill.exe" -cost 4)",
     {R"(C:\Program Files\pwmill.exe)", "-cost", "4"}},
    {"program name with an escaped quote", R"("C:\dir\" x)", {R"(C:\dir" x)"}},
    {"UTF-8 passes through",
     "prog \"\xc3\xa9 \xe6\xbc\xa2\" \xc3\xbc",
     {"prog", "\xc3\xa9 \xe6\xbc\xa2", "\xc3\xbc"}},
};

TEST(SplitCommandLineTest, FollowsTheRuntimeRules) {
    for (const SplitCase& split_case : split_cases) {
        // The expectation below is one line for the whole table, so the trace is what tells which
        // row failed.
        SCOPED_TRACE(split_case.rule);
        EXPECT_EQ(split_command_line(split_case.command_line), split_case.arguments);
    }
}

struct ConversionCase {
    const char* what;
    // Owns its units with their count, so a row can hold a zero or a lone surrogate.
    std::u16string utf16;
    std::string utf8;
};

// The pair d83d de00 is 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, or f0 9f 98 80. An unpaired unit
// becomes U+FFFD, ef bf bd, and uses up only itself. A literal is split before "b" because a hex
// escape would take that letter as another digit.
const ConversionCase conversion_cases[] = {
    {"ASCII with an embedded zero", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    {"each encoded length at its edges", u"\x7f\x80\x7ff\x800\xfffd\xffff",
     "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbd\xef\xbf\xbf"},
    {"BMP letters", u"\xe9\x6f22", "\xc3\xa9\xe6\xbc\xa2"},
    {"astral pairs, lowest and highest", u"\xd800\xdc00\xd83d\xde00\xdbff\xdfff",
     "\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
    {"lone high at the end", u"a\xd83d", "a\xef\xbf\xbd"},
    {"lone high before a letter",
     u"\xd83d"
     u"b",
     "\xef\xbf\xbd"
     "b"},
    {"lone low", u"\xde00x", "\xef\xbf\xbdx"},
    {"reversed pair", u"\xde00\xd83d", "\xef\xbf\xbd\xef\xbf\xbd"},
    {"high, then a full pair", u"\xd83d\xd83d\xde00", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
};

TEST(Utf16ToUtf8Test, EncodesAndReplacesUnpairedSurrogates) {
    for (const ConversionCase& conversion : conversion_cases) {
        SCOPED_TRACE(conversion.what);
        EXPECT_EQ(utf16_to_utf8(conversion.utf16), conversion.utf8);
    }
}

} // namespace
} // namespace pwmill::platform
