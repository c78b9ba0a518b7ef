/*
 * Checks how a UTF-16 command line is cut into UTF-8 arguments, each with the origin at which it
 * starts, and where the program name ends when nothing is split. Tables of rule, input and
 * expected result drive most of the tests. The table of splits is read twice: once for the texts
 * alone, then again to blank each line from every origin in turn and split what is left. The
 * program name's end gets the same treatment, a table of positions first and then blanking. The
 * tests share constant tables only, so their order does not matter.
 */
#include "pwmill/platform/split_command_line.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "each_case.hpp"

namespace pwmill::platform {
namespace {

using SplitCase = test_support::Case<std::u16string_view, std::vector<std::string>>;

// Drops the origins and keeps the order, so that a split can be compared with a plain list of
// expected strings.
std::vector<std::string> texts(const std::vector<Argument>& arguments) {
    std::vector<std::string> out;
    out.reserve(arguments.size());
    for (const Argument& argument : arguments) {
        out.push_back(argument.text);
    }
    return out;
}

// Raw strings keep the backslashes and quotes exactly as a Windows command line would hold them.
const SplitCase split_cases[] = {
    {"empty line", u"", {}},
    {"blank line", u" \t  \t", {}},
    {"single name", u"prog", {"prog"}},
    {"blank runs count as one, at both ends too", u"  prog \t a\t\tb  ", {"prog", "a", "b"}},
    {"quotes keep spaces and tabs", uR"(prog "a b" "c	d")", {"prog", "a b", "c\td"}},
    {"quoted part inside an argument", uR"(prog a"b c"d)", {"prog", "ab cd"}},
    {"empty quotes make an empty argument", uR"(prog "" x "")", {"prog", "", "x", ""}},
    {"unterminated quote runs to the end", uR"(prog "a b)", {"prog", "a b"}},
    {"backslashes without a quote are literal",
     uR"(prog a\b a\\b \\ c:\dir\)",
     {"prog", R"(a\b)", R"(a\\b)", R"(\\)", R"(c:\dir\)"}},
    {"one backslash escapes the quote", uR"(prog \"a b)", {"prog", R"("a)", "b"}},
    {"two backslashes give one, the quote opens", uR"(prog \\"a b")", {"prog", R"(\a b)"}},
    {"three backslashes give one and a quote", uR"(prog \\\"a b)", {"prog", R"(\"a)", "b"}},
    {"four backslashes give two, the quote opens", uR"(prog \\\\"a b")", {"prog", R"(\\a b)"}},
    {"five backslashes give two and a quote", uR"(prog \\\\\"a)", {"prog", R"(\\"a)"}},
    {"escaped quote inside quotes", uR"(prog "a\"b c")", {"prog", R"(a"b c)"}},
    {"even run closes the quotes", uR"(prog "a\\" b)", {"prog", R"(a\)", "b"}},
    {"doubled quote inside quotes gives one and closes",
     uR"(prog "a""b c")",
     {"prog", R"(a"b)", "c"}},
    {"doubled quote at the end of a quoted part", uR"(prog "a""")", {"prog", R"(a")"}},
    {"doubled quote outside quotes opens and closes", uR"(prog a""b)", {"prog", "ab"}},
    {"four quotes give one quote", uR"(prog """")", {"prog", R"(")"}},
    {"tripled quotes around words", uR"(prog """a b""")", {"prog", R"("a)", R"(b")"}},
    {"even run before a doubled quote", uR"(prog "a\\"" b")", {"prog", R"(a\")", "b"}},
    {"a quoted program name keeps its blanks",
     uR"("C:\Program Files\pwmill\pwmill.exe" -cost 4)",
     {R"(C:\Program Files\pwmill\pwmill.exe)", "-cost", "4"}},
    {"quotes in the program name only group",
     uR"(C:\"Program Files"\pwmill\pwmill.exe -cost 15 secret1 later)",
     {R"(C:\Program Files\pwmill\pwmill.exe)", "-cost", "15", "secret1", "later"}},
    {"a backslash before a quote in the program name is literal",
     uR"("C:\dir\" -cost 15 secret1 later)",
     {R"(C:\dir\)", "-cost", "15", "secret1", "later"}},
    {"doubled quotes in the program name group nothing", uR"(a""b c)", {"ab", "c"}},
    {"an unquoted passphrase is four arguments",
     u"prog -cost 15 correct horse battery staple",
     {"prog", "-cost", "15", "correct", "horse", "battery", "staple"}},
    {"each argument converted to UTF-8",
     u"prog \"\u00e9 \u6f22\" \u00fc \U0001f600",
     {"prog", "\xc3\xa9 \xe6\xbc\xa2", "\xc3\xbc", "\xf0\x9f\x98\x80"}},
    {"an unpaired surrogate becomes U+FFFD",
     u"prog a\xd83d"
     u" \xde00z",
     {"prog", "a\xef\xbf\xbd", "\xef\xbf\xbdz"}},
};

// Only the texts are compared here: an argument with the right text and a wrong origin would pass.
// The origins are checked by the two tests that follow.
TEST(SplitCommandLineTest, FollowsTheRuntimeRules) {
    test_support::expect_each<std::u16string_view, std::vector<std::string>>(
        split_cases, [](std::u16string_view line) { return texts(split_command_line(line)); });
}

// What concealing by position relies on, for every argument of every line: the text from its
// origin on splits into that argument and every later one, and the line blanked from there on
// splits into the arguments before it, as they were.
TEST(SplitCommandLineTest, BlankingFromAnOriginTakesOutThatArgumentAndTheLaterOnesOnly) {
    for (const SplitCase& split_case : split_cases) {
        SCOPED_TRACE(split_case.rule);
        const std::u16string_view line = split_case.input;
        const std::vector<Argument> arguments = split_command_line(line);
        // Stops the test on a mismatch, since the loop below uses n as an index into both lists
        // and needs them equally long. A line without arguments skips that loop.
        ASSERT_EQ(texts(arguments), split_case.expected);
        for (std::size_t n = 0; n < arguments.size(); ++n) {
            SCOPED_TRACE("argument " + std::to_string(n));
            const std::size_t origin = arguments[n].origin;
            // Holds for an empty argument too: its origin is its opening quote, which is a
            // character of the line.
            ASSERT_LT(origin, line.size());
            // Strictly rising origins mean that blanking from one of them cannot reach back to
            // where an earlier argument starts.
            EXPECT_TRUE(n == 0 || origin > arguments[n - 1].origin);
            // An origin inside an argument, say just after its opening quote, would leave that
            // quote standing when the rest is blanked.
            EXPECT_TRUE(origin == 0 || line[origin - 1] == u' ' || line[origin - 1] == u'\t');

            // From an argument on, the text is read behind a program name of its own, as the
            // program name has a rule of its own.
            std::vector<std::string> later(split_case.expected.begin() +
                                               static_cast<std::ptrdiff_t>(n),
                                           split_case.expected.end());
            std::u16string rest(line.substr(origin));
            // For \"a b the prefix matters: behind "prog " the backslash escapes the quote, giving
            // "a and b, while at the start of a line it would be literal and the quote would group
            // a b into one argument.
            if (n > 0) {
                rest.insert(0, u"prog ");
                later.insert(later.begin(), "prog");
            }
            EXPECT_EQ(texts(split_command_line(rest)), later);

            std::u16string blanked(line);
            // Blanks replace the text without shortening the line, so earlier positions stay
            // valid. With prog "a b" "c d" and n = 2 the origin is 11, and what remains splits
            // into prog and a b. With n = 0 no argument is left.
            std::fill(blanked.begin() + static_cast<std::ptrdiff_t>(origin), blanked.end(), u' ');
            const std::vector<std::string> earlier(split_case.expected.begin(),
                                                   split_case.expected.begin() +
                                                       static_cast<std::ptrdiff_t>(n));
            EXPECT_EQ(texts(split_command_line(blanked)), earlier);
        }
    }
}

// Origins count UTF-16 units: a character outside the BMP takes two.
TEST(SplitCommandLineTest, OriginsCountUtf16Units) {
    const std::vector<Argument> arguments =
        split_command_line(u"prog \"\u00e9 \U0001f600\" x\ty  \"\"");
    std::vector<std::size_t> origins;
    origins.reserve(arguments.size());
    for (const Argument& argument : arguments) {
        origins.push_back(argument.origin);
    }
    // prog starts at 0 and the opening quote is at 5. Then é is at 6, a space at 7, the emoji at 8
    // and 9, the closing quote at 10, so x is at 12, y at 14 and the empty quotes at 17. Counting
    // characters instead of units would put x at 11.
    EXPECT_EQ(origins, (std::vector<std::size_t>{0, 5, 12, 14, 17}));
}

// Out of memory nothing is split: the program name's end is found in place.
using NameCase = test_support::Case<std::u16string_view, std::size_t>;
// Each number is the index just past the name, closing quote included: in "C:\dir\" pw the last
// quote is at 8, so the end is 9. With blanks in front the end is 0, although split_command_line
// skips such blanks and finds prog.
const NameCase name_cases[] = {
    {"a plain name", u"prog -cost 4 pw", 4},
    {"a tab ends it too", u"prog\t-cost 4", 4},
    {"a quoted name with a blank", uR"("C:\Program Files\pwmill.exe" pw)", 29},
    {"quotes inside the name only group", uR"(C:\"Program Files"\x.exe pw)", 24},
    {"a backslash before the closing quote is literal", uR"("C:\dir\" pw)", 9},
    {"the name alone", u"prog", 4},
    {"an empty line", u"", 0},
    {"a blank first: the runtime reads an empty name", u"  prog pw", 0},
    {"a backslash and a quote open a quoted part", uR"(a\"b c" pw)", 7},
};

TEST(EndOfProgramNameTest, FollowsTheRuntimeRuleForTheName) {
    test_support::expect_each<std::u16string_view, std::size_t>(
        name_cases, [](std::u16string_view line) { return end_of_program_name(line); });
}

// Nothing either reading takes for an argument after the name is left once the line is blanked
// from there; the wide and narrow forms read alike.
TEST(EndOfProgramNameTest, BlankingFromItLeavesNoArgument) {
    for (const NameCase& name_case : name_cases) {
        SCOPED_TRACE(name_case.rule);
        std::u16string line(name_case.input);
        const std::size_t end = end_of_program_name(line);
        // Copying unit by unit keeps every index only because the inputs in this table are ASCII;
        // a character beyond that could be cut short in the narrow copy.
        EXPECT_EQ(end_of_program_name(std::wstring(line.begin(), line.end())), end);
        EXPECT_EQ(end_of_program_name(std::string(line.begin(), line.end())), end);
        std::fill(line.begin() + static_cast<std::ptrdiff_t>(end), line.end(), u' ');
        // At most one, not exactly one: an end of 0, as for the empty line or one with blanks in
        // front, blanks everything and leaves no argument. For prog -cost 4 pw the end is 4 and
        // prog remains.
        EXPECT_LE(split_command_line(line).size(), 1u);
    }
}

} // namespace
} // namespace pwmill::platform
