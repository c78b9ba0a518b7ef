// The built tool, run as a child process: exact standard output, standard error and status.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "checkout_revision.hpp"
#include "child_process.hpp"
#include "hash_check.hpp"

namespace pwmill::e2e {
namespace {

const std::string binary = PWMILL_BINARY;

const std::string help_text = "  -cost int\n"
                              "    \tbcrypt cost (default 12)\n"
                              "  -version\n"
                              "    \tprint version and exit\n"
                              "  <password>\n";

ChildResult run(std::vector<std::string> arguments, const ChildOptions& options = {}) {
    arguments.insert(arguments.begin(), binary);
    return run_child(binary, arguments, options);
}

// A short, plain-ASCII rendering of an argument list, fit for test names and messages.
std::string describe(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        text += "[";
        for (char c : argument.substr(0, 24)) {
            text += (c > ' ' && c < 127) ? c : '?';
        }
        text += argument.size() > 24 ? "...]" : "]";
    }
    return text;
}

struct HashCase {
    std::vector<std::string> arguments;
    std::string password;
    int cost;
};

void PrintTo(const HashCase& c, std::ostream* out) {
    *out << describe(c.arguments);
}

class HashTest : public ::testing::TestWithParam<HashCase> {};

TEST_P(HashTest, PrintsTheHashOfTheFirstRemainingArgument) {
    const HashCase& c = GetParam();
    ChildResult result = run(c.arguments);
    EXPECT_EQ(result.status, 0) << describe(c.arguments);
    EXPECT_EQ(result.error, "");
    expect_hash_of(result.output, c.password, c.cost);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, HashTest,
    testing::Values(
        HashCase{{"-cost", "4", "secret"}, "secret", 4}, HashCase{{}, "", 12},
        HashCase{{"-cost=5"}, "", 5}, HashCase{{"--cost=0x4", "first", "second"}, "first", 4},
        HashCase{{"-cost", "3", "x"}, "x", 10}, HashCase{{"-cost", "0", "x"}, "x", 10},
        HashCase{{"-cost", "-2147483648", "x"}, "x", 10},
        HashCase{{"-cost=4", "pw", "-version"}, "pw", 4},
        HashCase{{"-cost=4", "--", "-version"}, "-version", 4},
        HashCase{{"-cost=4", "", "-version"}, "", 4}, HashCase{{"-cost=4", "-", "x"}, "-", 4},
        HashCase{{"-cost=4", "été \"\\ 漢"}, "été \"\\ 漢", 4},
        HashCase{{"-cost=4", "\xff\xff\xa3"}, "\xff\xff\xa3", 4},
        HashCase{{"-cost=4", std::string(100'000, 'p')}, std::string(100'000, 'p'), 4}));

TEST(HashTest, TwoRunsDrawDifferentSalts) {
    ChildResult first = run({"-cost", "4", "same"});
    ChildResult second = run({"-cost", "4", "same"});
    expect_hash_of(first.output, "same", 4);
    expect_hash_of(second.output, "same", 4);
    EXPECT_NE(first.output.substr(7, 22), second.output.substr(7, 22));
}

TEST(HashTest, AnEmptyArgumentListHashesTheEmptyPassword) {
    // Some kernels hand over an empty argv; others substitute one empty argument.
    ChildResult result = run_child(binary, {});
    EXPECT_EQ(result.status, 0);
    expect_hash_of(result.output, "", 12);
}

TEST(HashingErrorTest, CostAboveTheMaximumIsRefused) {
    for (std::string cost : {"32", "2147483647", "0x20"}) {
        ChildResult result = run({"-cost", cost, "pw"});
        EXPECT_EQ(result.status, 1) << cost;
        EXPECT_EQ(result.output, "");
        const std::string shown = cost == "0x20" ? "32" : cost;
        EXPECT_EQ(result.error, "Error generating hash: bcrypt: cost " + shown +
                                    " is outside allowed range (4,31)\n");
    }
}

TEST(VersionTest, PrintsThePlatformAndStampAndIgnoresTheRest) {
    const std::regex version_line("pwmill " PWMILL_EXPECTED_PLATFORM " version " +
                                  checkout_revision(PWMILL_SOURCE_DIR) +
                                  "\\.[0-9]{8}\\.[0-9]{6}\n");
    for (std::vector<std::string> arguments : {std::vector<std::string>{"-version"},
                                               {"--version=true", "pw"},
                                               {"-cost", "32", "-version"},
                                               {"-version", "false"},
                                               {"-cost=99", "-version=1", "-cost=-1"}}) {
        ChildResult result = run(arguments);
        EXPECT_EQ(result.status, 0) << describe(arguments);
        EXPECT_EQ(result.error, "");
        EXPECT_TRUE(std::regex_match(result.output, version_line)) << result.output;
    }
}

TEST(HelpTest, HelpNamesPrintTheHelpOnStandardError) {
    for (std::vector<std::string> arguments : {std::vector<std::string>{"-h"},
                                               {"--h"},
                                               {"-help"},
                                               {"--help=anything"},
                                               {"-version", "-h", "pw"},
                                               {"-cost=4", "--help", "-cost=bad"}}) {
        ChildResult result = run(arguments);
        EXPECT_EQ(result.status, 0) << describe(arguments);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.error, help_text);
    }
}

struct ErrorCase {
    std::vector<std::string> arguments;
    std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << describe(c.arguments);
}

class OptionErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(OptionErrorTest, PrintsTheMessageAndTheHelp) {
    const ErrorCase& c = GetParam();
    ChildResult result = run(c.arguments);
    EXPECT_EQ(result.status, 2) << describe(c.arguments);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.error, c.message + "\n" + help_text);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, OptionErrorTest,
    testing::Values(
        ErrorCase{{"-HELP"}, "flag provided but not defined: -HELP"},
        ErrorCase{{"--Version"}, "flag provided but not defined: -Version"},
        ErrorCase{{"-cost4"}, "flag provided but not defined: -cost4"},
        ErrorCase{{"--bogus=1", "-h"}, "flag provided but not defined: -bogus"},
        ErrorCase{{"---cost", "4"}, "bad flag syntax: ---cost"},
        ErrorCase{{"-=4"}, "bad flag syntax: -=4"},
        ErrorCase{{"-cost"}, "flag needs an argument: -cost"},
        ErrorCase{{"-cost="}, "invalid value \"\" for flag -cost: parse error"},
        ErrorCase{{"-cost", "-version"}, "invalid value \"-version\" for flag -cost: parse error"},
        ErrorCase{{"-version", "-cost", "x"}, "invalid value \"x\" for flag -cost: parse error"},
        ErrorCase{{"-cost", "08"}, "invalid value \"08\" for flag -cost: parse error"},
        ErrorCase{{"-cost", "2147483648"},
                  "invalid value \"2147483648\" for flag -cost: value out of range"},
        ErrorCase{{"-cost", "-2147483649"},
                  "invalid value \"-2147483649\" for flag -cost: value out of range"},
        ErrorCase{{"-cost", "1\n2\xc2\x85"},
                  "invalid value \"1\\n2\\u0085\" for flag -cost: parse error"},
        ErrorCase{{"-version="}, "invalid boolean value \"\" for -version: parse error"},
        ErrorCase{{"-version=yes"}, "invalid boolean value \"yes\" for -version: parse error"}));

// Writing into a closed descriptor, a full device, a pipe without readers or a file past the
// file-size limit changes nothing.
TEST(WriteFailureTest, StatusStaysThatOfTheOutcome) {
    struct Outcome {
        std::vector<std::string> arguments;
        int status;
    };
    const Outcome outcomes[] = {
        {{"-cost=4", "pw"}, 0}, {{"-version"}, 0}, {{"-h"}, 0}, {{"-cost=32"}, 1}, {{"-nope"}, 2}};
    for (Stream broken :
         {Stream::closed, Stream::dev_full, Stream::closed_pipe, Stream::over_size_limit}) {
        for (const Outcome& outcome : outcomes) {
            for (bool break_output : {true, false}) {
                ChildOptions options;
                (break_output ? options.output : options.error) = broken;
                ChildResult result = run(outcome.arguments, options);
                const std::string where = describe(outcome.arguments) + " stream " +
                                          std::to_string(static_cast<int>(broken)) +
                                          (break_output ? " on stdout" : " on stderr");
                EXPECT_EQ(result.signal, 0) << where;
                EXPECT_EQ(result.status, outcome.status) << where;
                // The stream that still works carries what it carries in a clean run.
                const ChildResult clean = run(outcome.arguments);
                if (break_output) {
                    EXPECT_EQ(result.error, clean.error) << where;
                } else if (outcome.status == 0 && outcome.arguments[0] == "-cost=4") {
                    expect_hash_of(result.output, "pw", 4);
                } else {
                    EXPECT_EQ(result.output, clean.output) << where;
                }
            }
        }
    }
}

} // namespace
} // namespace pwmill::e2e
