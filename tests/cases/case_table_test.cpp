/*
 * Checks the table parser and the kind table on short texts held in the code, without reading a
 * file. Well-formed lines are parsed and their fields compared, quoted tokens are followed through
 * to the argument bytes they yield, and malformed lines must be refused with their line number.
 * The statuses are only compared with each other, so the numbers themselves stay written in one
 * place.
 */
#include "case_table.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pwmill::cases {
namespace {

TEST(CaseTableTest, ReadsEachKindOfLine) {
    const std::vector<Case> cases = parse_cases("# a comment\n"
                                                "\n"
                                                "all   hash 4 \"a b\"  | -cost 4 \"a b\"\n"
                                                "focus version       | -version\n"
                                                "posix help          |\n"
                                                "all   usage \"m: \\\"x\\\"\" | -x\n"
                                                "all   fails cost-32 | -cost 32 pw");
    ASSERT_EQ(cases.size(), 5u);
    EXPECT_EQ(cases[0].line, 3);
    EXPECT_EQ(cases[0].where, Where::all);
    EXPECT_EQ(cases[0].kind, Kind::hash);
    EXPECT_EQ(cases[0].cost, 4);
    EXPECT_EQ(cases[0].password, "a b");
    EXPECT_EQ(cases[0].arguments, (std::vector<std::string>{"-cost", "4", "a b"}));
    EXPECT_EQ(cases[1].where, Where::focus);
    EXPECT_EQ(cases[1].kind, Kind::version);
    EXPECT_EQ(cases[2].where, Where::posix);
    EXPECT_EQ(cases[2].kind, Kind::help);
    EXPECT_TRUE(cases[2].arguments.empty());
    EXPECT_EQ(cases[3].kind, Kind::usage);
    EXPECT_EQ(cases[3].message, "m: \"x\"");
    EXPECT_EQ(cases[4].kind, Kind::fails);
    EXPECT_EQ(cases[4].message, "cost-32");
}

// The words other tables name an outcome by, and what the statuses must tell apart: success, a
// failure, an error in the options.
TEST(CaseTableTest, KindsEndWithTheStatusOfTheirOutcome) {
    const struct {
        const char* word;
        Kind kind;
    } named[] = {{"hash", Kind::hash},
                 {"version", Kind::version},
                 {"help", Kind::help},
                 {"usage", Kind::usage},
                 {"fails", Kind::fails}};
    for (const auto& [word, kind] : named) {
        EXPECT_EQ(kind_named(word), kind) << word;
    }
    // Near misses: the lookup needs the whole word in the same case, and a status number is not a
    // kind.
    for (const char* word : {"", "Hash", "hashes", "status", "0"}) {
        EXPECT_FALSE(kind_named(word).has_value()) << word;
    }
    // Hash, version and help share one status; the other two differ from it and from each other.
    EXPECT_EQ(status_of(Kind::hash), status_of(Kind::version));
    EXPECT_EQ(status_of(Kind::hash), status_of(Kind::help));
    EXPECT_NE(status_of(Kind::hash), status_of(Kind::usage));
    EXPECT_NE(status_of(Kind::hash), status_of(Kind::fails));
    EXPECT_NE(status_of(Kind::usage), status_of(Kind::fails));
}

TEST(CaseTableTest, QuotedTokensCarryAnyBytes) {
    // Hides the parser's Case inside this test, so the parsed type is written with its full name
    // below.
    struct Case {
        std::string token;
        std::string argument;
    };
    // Raw strings hand the backslashes to the parser unchanged. The row with a zero byte gives its
    // length, 4, because a plain literal would end at that byte. The last row is a bare token,
    // whose UTF-8 bytes must pass through as they are.
    const Case cases[] = {
        {R"("")", ""},
        {R"("\\")", "\\"},
        {R"("a\\\"b")", "a\\\"b"},
        {R"("\n\t\r")", "\n\t\r"},
        {R"("\xff\x00\xc2\x85")", std::string("\xff\x00\xc2\x85", 4)},
        {R"("ab"*3)", "ababab"},
        {R"("|")", "|"},
        {"é漢", "é漢"},
    };
    for (const Case& c : cases) {
        // The token stands alone after the bar, so exactly one argument must come back, even for
        // the empty string.
        const std::vector<pwmill::cases::Case> parsed = parse_cases("all help | " + c.token);
        ASSERT_EQ(parsed.size(), 1u) << c.token;
        EXPECT_EQ(parsed[0].arguments, std::vector<std::string>{c.argument}) << c.token;
    }
}

TEST(CaseTableTest, RefusesMalformedLinesNamingThem) {
    // Each line has one defect, so that a refusal points at the rule meant. In the missing operand
    // line, for example, hash is left with one operand where it needs two.
    for (const char* line : {
             "all help -h",              // no bar
             "some help | -h",           // unknown where
             "all hlep | -h",            // unknown expectation
             "all hash 3 x | -cost 3 x", // a hash's cost is one bcrypt accepts
             "all hash 4 | x",           // missing operand
             "all help | \"open",        // unterminated quote
             "all help | \"\\q\"",       // unknown escape
             "all help | \"\\xZ0\"",     // bad hexadecimal digit
             "all help | \"a\"b",        // text after the closing quote
             "all help | \"a\"*",        // repetition without a count
         }) {
        // An accepted line is recorded as a failure and the loop goes on to the others.
        try {
            parse_cases(std::string("# first\n") + line);
            ADD_FAILURE() << "accepted: " << line;
        } catch (const std::runtime_error& error) {
            // rfind with position 0 matches only at the very start of the message. The comment
            // line put in front makes the bad line number 2, so a parser that skipped comments
            // when counting would fail here.
            EXPECT_EQ(std::string(error.what()).rfind("line 2: ", 0), 0u) << error.what();
        }
    }
}

} // namespace
} // namespace pwmill::cases
