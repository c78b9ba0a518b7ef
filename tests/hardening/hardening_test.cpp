// The built tool in hostile surroundings (closed standard input, odd locales, an empty or huge
// environment, arguments of 100 KB holding every byte value) behaves as in its usual ones; and
// the password it hashes leaves /proc/PID/cmdline before the hashing starts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "case_table.hpp"
#include "child_process.hpp"
#include "hash_check.hpp"
#include "program_under_test.hpp"

extern char** environ;

namespace pwmill::e2e {
namespace {

using cases::Kind;
using cases::status_of;

const std::string binary = test_support::program_under_test(PWMILL_BINARY);

// Every byte value from 1 to 255, over and over: argv cannot carry a zero byte.
std::string every_byte(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>(1 + i % 255);
    }
    return text;
}

const std::string big_argument = every_byte(100'000);

std::vector<std::string> inherited_environment() {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        variables.emplace_back(*variable);
    }
    return variables;
}

// The inherited environment with `assignment` in place of any variable of the same name.
ChildOptions with_variable(const std::string& assignment) {
    const std::string name = assignment.substr(0, assignment.find('=') + 1);
    ChildOptions options;
    options.replace_environment = true;
    for (const std::string& variable : inherited_environment()) {
        if (variable.rfind(name, 0) != 0) {
            options.environment.push_back(variable);
        }
    }
    options.environment.push_back(assignment);
    return options;
}

struct Surroundings {
    const char* name;
    ChildOptions options;
};

std::vector<Surroundings> hostile_surroundings() {
    ChildOptions closed_input;
    closed_input.close_input = true;
    ChildOptions empty_environment;
    empty_environment.replace_environment = true;
    // 2000 variables of 100 bytes: 200 KB, well under the kernel's limit for argv and envp.
    ChildOptions huge_environment = with_variable("LC_ALL=C");
    for (int i = 0; i < 2000; ++i) {
        std::string variable = "PWMILL_FILLER_" + std::to_string(i) + "=";
        variable.resize(100, 'v');
        huge_environment.environment.push_back(variable);
    }
    return {
        {"ClosedInput", closed_input},
        {"BogusLocale", with_variable("LC_ALL=xx_YY.bogus")},
        {"CLanguage", with_variable("LANG=C")},
        {"TurkishCharacterType", with_variable("LC_CTYPE=tr_TR.UTF-8")},
        {"EmptyEnvironment", empty_environment},
        {"HugeEnvironment", huge_environment},
    };
}

struct Outcome {
    const char* name;
    std::vector<std::string> arguments;
    Kind kind;
    const std::string* hashed_password; // set when the outcome is a hash line
};

const std::string short_password = "pw";

const std::vector<Outcome> outcomes = {
    {"Hash", {"-cost", "4", short_password}, Kind::hash, &short_password},
    {"HashOfBigArgument", {"-cost=4", "--", big_argument, big_argument}, Kind::hash, &big_argument},
    {"Version", {"-version", big_argument}, Kind::version, nullptr},
    {"Help", {"-h"}, Kind::help, nullptr},
    {"BigInvalidValue", {"-cost", big_argument}, Kind::usage, nullptr},
    {"BigUndefinedFlag", {"-" + big_argument}, Kind::usage, nullptr},
    {"CostAboveMaximum", {"-cost", "32", short_password}, Kind::fails, nullptr},
};

ChildResult run(const Outcome& outcome, const ChildOptions& options) {
    std::vector<std::string> arguments = outcome.arguments;
    arguments.insert(arguments.begin(), binary);
    return run_child(binary, arguments, options);
}

class HostileSurroundings : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(HostileSurroundings, BehaveAsUsualSurroundings) {
    const Surroundings surroundings = hostile_surroundings()[std::get<0>(GetParam())];
    const Outcome& outcome = outcomes[std::get<1>(GetParam())];

    const ChildResult usual = run(outcome, {});
    const ChildResult hostile = run(outcome, surroundings.options);

    ASSERT_EQ(usual.status, status_of(outcome.kind)) << usual.error.substr(0, 200);
    EXPECT_EQ(hostile.signal, 0);
    EXPECT_EQ(hostile.status, usual.status) << printable(hostile.error.substr(0, 200));
    EXPECT_EQ(hostile.error, usual.error);
    if (outcome.hashed_password != nullptr) {
        expect_hash_of(usual.output, *outcome.hashed_password, 4);
        expect_hash_of(hostile.output, *outcome.hashed_password, 4);
    } else {
        EXPECT_EQ(hostile.output, usual.output);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, HostileSurroundings,
    ::testing::Combine(::testing::Range(0, static_cast<int>(hostile_surroundings().size())),
                       ::testing::Range(0, static_cast<int>(outcomes.size()))),
    [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
        return std::string(hostile_surroundings()[std::get<0>(info.param)].name) + "_" +
               outcomes[std::get<1>(info.param)].name;
    });

// Under the smallest stack limit at which the program starts at all, and a few above it, every
// outcome with a 16,000-byte password ends as usual: the clearing at exit touches only stack that
// exists. The stack is not randomised there, so a limit leaves the same room on every run.
TEST(SmallStack, EveryOutcomeEndsAsUsual) {
    const std::string password(16'000, 'p');
    const Outcome option_error = {"OptionError", {"-cost", password}, Kind::usage, nullptr};
    const Outcome small_stack_outcomes[] = {
        {"Hash", {"-cost", "4", "--", password}, Kind::hash, &password},
        option_error,
        {"Version", {"-version", password}, Kind::version, nullptr},
    };
    ChildOptions options;
    options.replace_environment = true;
    options.environment = {"LC_ALL=C"};

    // Where the program gets as far as printing anything, it has started.
    unsigned smallest = 0;
    for (unsigned kib = 8; kib <= 512 && smallest == 0; ++kib) {
        options.stack_limit_kib = kib;
        if (!run(option_error, options).error.empty()) {
            smallest = kib;
        }
    }
    ASSERT_NE(smallest, 0u) << "the program never started";
    for (unsigned above : {0u, 1u, 2u, 4u, 8u, 16u, 64u}) {
        options.stack_limit_kib = smallest + above;
        for (const Outcome& outcome : small_stack_outcomes) {
            const ChildResult result = run(outcome, options);
            const std::string where =
                std::string(outcome.name) + " at " + std::to_string(smallest + above) + " KiB";
            EXPECT_EQ(result.signal, 0) << where;
            EXPECT_EQ(result.status, status_of(outcome.kind)) << where;
            if (outcome.hashed_password != nullptr) {
                expect_hash_of(result.output, *outcome.hashed_password, 4);
            }
        }
    }
}

// What the watcher saw of a running child's /proc/PID/cmdline.
struct Watch {
    std::string program_prefix; // the first argument and its zero byte: the child has started
    std::string password;
    bool password_gone = false;
    std::string listing; // the last listing read while the child ran
};

std::string read_command_line(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Polls until the started tool's listing no longer holds the password, for at most 2 seconds.
// A finished child (a zombie) lists nothing, so it never passes for a concealed one.
void watch_command_line(int pid, void* context) {
    auto& watch = *static_cast<Watch*>(context);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string listing = read_command_line(pid);
        if (listing.rfind(watch.program_prefix, 0) == 0) {
            watch.listing = listing;
            if (listing.find(watch.password) == std::string::npos) {
                // Read once more: the first read may have met the overwrite half done.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const std::string settled = read_command_line(pid);
                if (settled.rfind(watch.program_prefix, 0) == 0) {
                    watch.listing = settled;
                    watch.password_gone = true;
                    return;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct ConcealCase {
    const char* name;
    std::vector<std::string> arguments; // after the program name
    std::size_t password_index;         // in `arguments`
};

void PrintTo(const ConcealCase& c, std::ostream* out) {
    *out << c.name;
}

class PasswordConcealment : public ::testing::TestWithParam<ConcealCase> {};

TEST_P(PasswordConcealment, PasswordLeavesTheProcessListingBeforeHashing) {
    const ConcealCase& c = GetParam();
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), binary);
    const std::string password = c.arguments[c.password_index];

    Watch watch;
    watch.program_prefix = binary + '\0';
    watch.password = password;
    const ChildResult result =
        run_child_with_observer(binary, arguments, {}, watch_command_line, &watch);

    EXPECT_TRUE(watch.password_gone) << "listing while hashing: " << printable(watch.listing);
    // The password's bytes, and those of every argument after it (most likely the rest of a
    // passphrase that was not quoted), are zeros now; the arguments before it stay as they were.
    std::string expected_listing;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        expected_listing +=
            i > c.password_index ? std::string(arguments[i].size(), '\0') : arguments[i];
        expected_listing += '\0';
    }
    EXPECT_EQ(printable(watch.listing), printable(expected_listing));

    ASSERT_EQ(result.status, status_of(Kind::hash)) << result.error;
    EXPECT_EQ(result.error, "");
    expect_hash_of(result.output, password, 14);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, PasswordConcealment,
    ::testing::Values(ConcealCase{"BeforeAnIgnoredArgument",
                                  {"-cost", "14", "Tr0ub4dor&3 horse battery", "ignored after"},
                                  2},
                      // Only the first word is hashed; the three after it leave the listing too.
                      ConcealCase{"UnquotedPassphrase",
                                  {"-cost", "14", "correct", "horse", "battery", "staple"},
                                  2},
                      ConcealCase{"AfterDoubleHyphen",
                                  {"-cost=14", "--", "-starts-with-a-hyphen\xc3\xa9\xff"},
                                  2}),
    [](const ::testing::TestParamInfo<ConcealCase>& info) { return info.param.name; });

} // namespace
} // namespace pwmill::e2e
