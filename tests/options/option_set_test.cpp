/*
 * Checks how command-line options are parsed, mostly through the tool's own option table, and how
 * help is worded. Each grammar row is parsed into a fresh table: the outcome's kind and message
 * are compared for every row, the option values and remaining arguments only where success is
 * expected. Separate tests cover the values an error leaves behind and the order and layout of
 * option lines. The last test compares the whole help text with a file, found through
 * PWMILL_SOURCE_DIR, which must be defined as a string literal for the path to compile.
 */
#include "pwmill/options/option_set.hpp"
#include "tool_options.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace pwmill::options {
namespace {

using Kind = ParseOutcome::Kind;

// The tool's own table, with values other than the defaults, which declaring must set.
struct ToolTable {
    pwmill::ToolOptions values{-1, true};
    OptionSet set;
    // The set stays tied to values: parse is later called without them and still writes there. So
    // values must stay in place for as long as set is used, and the tests build each table where
    // they use it.
    ToolTable() { declare_tool_options(set, values); }
};

// The initial cost and version match what the tool declares, so a success row states only what
// differs. For help and error rows the last three fields are not compared.
struct Case {
    std::vector<std::string_view> arguments;
    Kind kind;
    std::string message; // for errors
    std::int32_t cost = 12;
    bool version = false;
    std::vector<std::string_view> remaining = {};
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The brackets keep
// empty arguments and argument boundaries visible.
void PrintTo(const Case& c, std::ostream* out) {
    for (std::string_view argument : c.arguments) {
        *out << '[';
        // Spaces and bytes outside visible ASCII become '?', so " 5" prints as [?5]. The byte 0xff
        // fails one of the two comparisons whether char is signed or not.
        for (char character : argument) {
            *out << ((character > ' ' && character < 127) ? character : '?');
        }
        *out << ']';
    }
}

class ParseTest : public testing::TestWithParam<Case> {};

TEST_P(ParseTest, OutcomeValuesAndRemainingArguments) {
    const Case& expected = GetParam();
    ToolTable options;
    const ParseOutcome outcome = options.set.parse(expected.arguments);
    // A wrong kind ends the test here, since the fields below only make sense for the expected
    // one.
    ASSERT_EQ(outcome.kind, expected.kind);
    EXPECT_EQ(outcome.message, expected.message);
    if (expected.kind == Kind::success) {
        EXPECT_EQ(options.values.cost, expected.cost);
        EXPECT_EQ(options.values.print_version, expected.version);
        EXPECT_EQ(std::vector<std::string_view>(outcome.remaining.begin(), outcome.remaining.end()),
                  expected.remaining);
        // The position names the first remaining argument itself, which the caller conceals.
        EXPECT_EQ(outcome.first_remaining + expected.remaining.size(), expected.arguments.size());
        // remaining must view the caller's own array, not a copy. For -cost 10 pw x,
        // first_remaining is 2 and remaining starts at the address of element 2.
        EXPECT_EQ(outcome.remaining.data(), expected.arguments.data() + outcome.first_remaining);
    }
}

const std::string bad_cost = "invalid value \"version\" for flag -cost: parse error";

// Parsing ends at the first argument that is no option: a word, an empty string or "-" stays in
// the remainder, while "--" is consumed. An integer option takes the next argument whatever it
// looks like, so -cost -5 gives -5 and -cost -- is an error. A boolean takes a value only after
// "=", so -version false leaves "false" over. Arguments count from left to right: help hides a
// later bad cost, and a bad boolean hides a later -h.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ParseTest,
    testing::Values(
        // Where parsing stops, and what remains.
        Case{{}, Kind::success, ""}, Case{{"pw"}, Kind::success, "", 12, false, {"pw"}},
        Case{{"-cost", "10", "pw", "x"}, Kind::success, "", 10, false, {"pw", "x"}},
        Case{{"--cost=5", "--version"}, Kind::success, "", 5, true},
        Case{{"-", "-version"}, Kind::success, "", 12, false, {"-", "-version"}},
        Case{{"", "-version"}, Kind::success, "", 12, false, {"", "-version"}},
        Case{{"--", "-version"}, Kind::success, "", 12, false, {"-version"}},
        Case{{"pw", "-h"}, Kind::success, "", 12, false, {"pw", "-h"}},
        Case{{"-version", "false"}, Kind::success, "", 12, true, {"false"}},
        Case{{"-cost", "-5"}, Kind::success, "", -5},
        Case{{"-cost", "4", "-cost=7"}, Kind::success, "", 7},
        Case{{"-version=false"}, Kind::success, "", 12, false},
        Case{{"-version=T", "-version=0", "-version=True"}, Kind::success, "", 12, true},
        // Help names, with one or two hyphens and an ignored value.
        Case{{"-h"}, Kind::help_requested, ""}, Case{{"--help"}, Kind::help_requested, ""},
        Case{{"-help=no"}, Kind::help_requested, ""},
        Case{{"-version", "--h=x", "-cost=bad"}, Kind::help_requested, ""},
        // Errors, in the order they are met.
        Case{{"-HELP"}, Kind::error, "flag provided but not defined: -HELP"},
        Case{{"-cost10"}, Kind::error, "flag provided but not defined: -cost10"},
        Case{{"-cv"}, Kind::error, "flag provided but not defined: -cv"},
        Case{{"--nope=1"}, Kind::error, "flag provided but not defined: -nope"},
        Case{{"---cost"}, Kind::error, "bad flag syntax: ---cost"},
        Case{{"-=5"}, Kind::error, "bad flag syntax: -=5"},
        Case{{"--=x"}, Kind::error, "bad flag syntax: --=x"},
        Case{{"-cost"}, Kind::error, "flag needs an argument: -cost"},
        Case{{"--cost"}, Kind::error, "flag needs an argument: -cost"},
        Case{{"-cost="}, Kind::error, "invalid value \"\" for flag -cost: parse error"},
        Case{{"-cost", "-version"},
             Kind::error,
             "invalid value \"-version\" for flag -cost: parse error"},
        Case{{"-cost", "--"}, Kind::error, "invalid value \"--\" for flag -cost: parse error"},
        Case{{"--cost", " 5"}, Kind::error, "invalid value \" 5\" for flag -cost: parse error"},
        Case{{"-cost=99999999999"},
             Kind::error,
             "invalid value \"99999999999\" for flag -cost: value out of range"},
        Case{{"-cost=\t\xff"},
             Kind::error,
             "invalid value \"\\t\\xff\" for flag -cost: parse error"},
        Case{{"-version="}, Kind::error, "invalid boolean value \"\" for -version: parse error"},
        Case{{"-version=tRUE"},
             Kind::error,
             "invalid boolean value \"tRUE\" for -version: parse error"},
        Case{{"-version=yes", "-h"},
             Kind::error,
             "invalid boolean value \"yes\" for -version: parse error"}));

// Values are written as each option is read, with no rollback: 7 and true are stored before -bogus
// fails. A caller must not take an error to mean the values are untouched.
TEST(ParseTest, ValuesNamedBeforeAnErrorStaySet) {
    ToolTable options;
    const std::vector<std::string_view> arguments = {"-cost", "7", "-version", "-bogus"};
    EXPECT_EQ(options.set.parse(arguments).kind, Kind::error);
    EXPECT_EQ(options.values.cost, 7);
    EXPECT_TRUE(options.values.print_version);
}

TEST(HelpTest, ListsOptionsInByteOrderWithNonZeroDefaults) {
    OptionSet set;
    std::int32_t zero = 0, width = 0;
    bool verbose = false, color = false;
    set.add_boolean(verbose, "verbose", false, "talk more");
    set.add_integer(width, "width", -3, "columns");
    set.add_boolean(color, "color", true, "use colours");
    set.add_integer(zero, "Zero", 0, "capital names sort first");
    // Lines are sorted by byte, not by order of declaration: 'Z' is 0x5a and comes before 'c' at
    // 0x63. Integers show "int" after the name and booleans show nothing; defaults of 0 and false
    // are left out.
    EXPECT_EQ(set.format_option_lines(), "  -Zero int\n"
                                         "    \tcapital names sort first\n"
                                         "  -color\n"
                                         "    \tuse colours (default true)\n"
                                         "  -verbose\n"
                                         "    \ttalk more\n"
                                         "  -width int\n"
                                         "    \tcolumns (default -3)\n");
}

// The tool's help is the text every target's end-to-end table expects, kept in one file.
TEST(HelpTest, ToolHelpTextIsTheExpectedOne) {
    ToolTable table;
    std::ifstream file(PWMILL_SOURCE_DIR "/tests/expected/help.txt", std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration. The empty braces
    // make the end-of-stream iterator.
    const std::string expected((std::istreambuf_iterator<char>(file)), {});
    // A file that cannot be opened reads as an empty string, so this reports it before the
    // comparison.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(pwmill::help_text(table.set), expected);
}

} // namespace
} // namespace pwmill::options
