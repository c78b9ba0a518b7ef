#include "pwmill/platform/split_command_line.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "each_case.hpp"

namespace pwmill::platform {

void PrintTo(const ArgumentExtent& extent, std::ostream* out) {
    *out << '[' << extent.begin << ", " << extent.end << ')';
}

namespace {

using SplitCase = test_support::Case<std::string_view, std::vector<std::string>>;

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
    test_support::expect_each<std::string_view, std::vector<std::string>>(
        split_cases, [](std::string_view line) { return split_command_line(line); });
}

// Each extent, read alone, gives its argument, and only blanks stand between the extents.
TEST(LocateArgumentsTest, ExtentsHoldTheirArgumentsAndOnlyBlanksLieBetween) {
    for (const SplitCase& split_case : split_cases) {
        SCOPED_TRACE(split_case.rule);
        const std::string_view line = split_case.input;
        const std::vector<ArgumentExtent> extents = locate_arguments(line);
        ASSERT_EQ(extents.size(), split_case.expected.size());
        std::size_t outside = 0;
        for (std::size_t n = 0; n < extents.size(); ++n) {
            const ArgumentExtent extent = extents[n];
            ASSERT_LE(outside, extent.begin);
            ASSERT_LT(extent.begin, extent.end);
            EXPECT_EQ(line.substr(outside, extent.begin - outside).find_first_not_of(" \t"),
                      std::string_view::npos);
            EXPECT_EQ(split_command_line(line.substr(extent.begin, extent.end - extent.begin)),
                      std::vector<std::string>{split_case.expected[n]});
            outside = extent.end;
        }
        EXPECT_EQ(line.substr(outside).find_first_not_of(" \t"), std::string_view::npos);
    }
}

// The wide form counts UTF-16 units where the narrow one counts UTF-8 bytes.
const test_support::Case<std::wstring_view, std::vector<ArgumentExtent>> wide_cases[] = {
    {"plain words", L"prog -cost 4 pw", {{0, 4}, {5, 10}, {11, 12}, {13, 15}}},
    {"quotes and a non-ASCII unit belong to their argument",
     L"prog \"\u00e9 t\" x",
     {{0, 4}, {5, 10}, {11, 12}}},
    {"a blank inside quotes does not end the argument, an escaped quote opens no quotes",
     L" \"a\tb\"c\\\" d",
     {{1, 9}, {10, 11}}},
    {"empty quotes are an argument", L"prog \"\" x", {{0, 4}, {5, 7}, {8, 9}}},
    {"a blank line has none", L" \t ", {}},
};

TEST(LocateArgumentsTest, CountsWideUnits) {
    test_support::expect_each<std::wstring_view, std::vector<ArgumentExtent>>(
        wide_cases, [](std::wstring_view line) { return locate_arguments(line); });
}

} // namespace
} // namespace pwmill::platform
