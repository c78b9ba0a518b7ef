// The built tool, run as a child process: exact standard output, standard error and status.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <vector>

#include "case_check.hpp"
#include "case_table.hpp"
#include "checkout_revision.hpp"
#include "child_process.hpp"
#include "hash_check.hpp"
#include "program_under_test.hpp"

namespace pwmill::e2e {
namespace {

// This build's program, or another that PWMILL_PROGRAM names (a release executable, a container
// image's entrypoint) with PWMILL_PROGRAM_PLATFORM, the platform its version line names.
const std::string binary = test_support::program_under_test(PWMILL_BINARY);

std::string expected_platform() {
    const char* other = std::getenv("PWMILL_PROGRAM_PLATFORM");
    return other != nullptr && *other != '\0' ? other : PWMILL_EXPECTED_PLATFORM;
}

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
    EXPECT_EQ(result.status, cases::status_of(cases::Kind::hash));
    expect_hash_of(result.output, "", 12);
}

// Every run of the shared table (tests/cases/runs.txt): a POSIX command line carries them all.
const std::vector<cases::Case>& table() {
    static const std::vector<cases::Case> all =
        cases::parse_cases(cases::read_file(PWMILL_SOURCE_DIR "/tests/cases/runs.txt"));
    return all;
}

class TableTest : public ::testing::TestWithParam<cases::Case> {};

TEST_P(TableTest, GivesTheExpectedOutcome) {
    const cases::Case& c = GetParam();
    const ChildResult result = run(c.arguments);
    const cases::Setting setting{PWMILL_SOURCE_DIR "/tests/expected", expected_platform(),
                                 checkout_revision(PWMILL_SOURCE_DIR)};
    for (const std::string& problem :
         cases::problems(c, {result.status, result.output, result.error}, setting)) {
        ADD_FAILURE() << cases::describe(c) << ": " << problem;
    }
}

// Named by the case's line; a case a Windows command line or a runtime's JSON text cannot carry
// says so in its name, so a run elsewhere can leave it out by name without reading the table.
INSTANTIATE_TEST_SUITE_P(Runs, TableTest, ::testing::ValuesIn(table()), [](const auto& info) {
    return "line" + std::to_string(info.param.line) +
           (info.param.where == cases::Where::posix ? "_posix" : "");
});

// A hash or version line that standard output cannot take whole is a failure, with the system's
// reason; standard error has nowhere left to report its own failures, so they change nothing.
TEST(WriteFailureTest, OnlyAFailedResultChangesTheStatus) {
    struct Outcome {
        std::vector<std::string> arguments;
        cases::Kind kind;
        bool writes_output;
    };
    const Outcome outcomes[] = {{{"-cost=4", "pw"}, cases::Kind::hash, true},
                                {{"-version"}, cases::Kind::version, true},
                                {{"-h"}, cases::Kind::help, false},
                                {{"-cost=32"}, cases::Kind::fails, false},
                                {{"-nope"}, cases::Kind::usage, false}};
    struct Broken {
        Stream stream;
        int reason; // what a write to it fails with
    };
    for (const Broken broken :
         {Broken{Stream::closed, EBADF}, Broken{Stream::dev_full, ENOSPC},
          Broken{Stream::closed_pipe, EPIPE}, Broken{Stream::over_size_limit, EFBIG}}) {
        for (const Outcome& outcome : outcomes) {
            for (bool break_output : {true, false}) {
                ChildOptions options;
                (break_output ? options.output : options.error) = broken.stream;
                ChildResult result = run(outcome.arguments, options);
                const std::string where = describe(outcome.arguments) + " stream " +
                                          std::to_string(static_cast<int>(broken.stream)) +
                                          (break_output ? " on stdout" : " on stderr");
                EXPECT_EQ(result.signal, 0) << where;
                const ChildResult clean = run(outcome.arguments);
                const int status = cases::status_of(outcome.kind);
                if (break_output && outcome.writes_output) {
                    EXPECT_EQ(result.status, cases::status_of(cases::Kind::fails)) << where;
                    EXPECT_EQ(result.error, "Error writing output: " +
                                                std::string(std::strerror(broken.reason)) + "\n")
                        << where;
                } else if (break_output) {
                    EXPECT_EQ(result.status, status) << where;
                    EXPECT_EQ(result.error, clean.error) << where;
                } else {
                    // The stream that still works carries what it carries in a clean run.
                    EXPECT_EQ(result.status, status) << where;
                    if (outcome.arguments[0] == "-cost=4") {
                        expect_hash_of(result.output, "pw", 4);
                    } else {
                        EXPECT_EQ(result.output, clean.output) << where;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace pwmill::e2e

namespace pwmill::cases {
void PrintTo(const Case& c, std::ostream* out) {
    *out << describe(c);
}
} // namespace pwmill::cases
