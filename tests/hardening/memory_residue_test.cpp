// No copy of the password, and none of its bcrypt key words, is left anywhere in the program's
// writable memory when it exits: every thread's stack, the heap, every anonymous or data mapping
// (memory_search.hpp says how they are searched). A hashing run blanks the password in its
// argument block too; other outcomes may leave the block as the kernel wrote it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "memory_search.hpp"
#include "program_under_test.hpp"

namespace pwmill::e2e {
namespace {

std::string program() {
    return test_support::program_under_test(PWMILL_BINARY);
}

struct Case {
    const char* name;
    std::size_t password_size;
    // The arguments, with "PW" standing for the password.
    std::vector<std::string> arguments;
    int status;
    bool hashes; // a hashing run must leave even the argument block clean
};

const Case cases[] = {
    {"ShortPasswordHashed", 12, {"-cost", "4", "PW"}, 0, true},
    {"LongPasswordHashed", 110, {"-cost", "4", "PW", "ignored"}, 0, true},
    {"PasswordAfterTerminator", 40, {"-cost=4", "--", "PW"}, 0, true},
    {"PasswordAsUndefinedOption", 40, {"-cost", "4", "-PW"}, 2, false},
    {"PasswordAsCostValue", 40, {"-cost", "PW"}, 2, false},
    {"CostRefused", 40, {"-cost", "32", "PW"}, 1, false},
    {"VersionRequested", 40, {"-version", "PW"}, 0, false},
    {"HelpRequested", 40, {"-h", "PW"}, 0, false},
};

void PrintTo(const Case& test_case, std::ostream* out) {
    *out << test_case.name;
}

class MemoryAtExit : public ::testing::TestWithParam<Case> {};

TEST_P(MemoryAtExit, HoldsNoCopyOfThePassword) {
    const Case& test_case = GetParam();
    const std::string password = random_password(test_case.password_size);
    std::vector<std::string> arguments = {program()};
    for (const std::string& argument : test_case.arguments) {
        const std::size_t at = argument.find("PW");
        arguments.push_back(at == std::string::npos ? argument : argument.substr(0, at) + password);
    }
    const TracedRun run = run_and_search(arguments, password, {});
    EXPECT_EQ(run.status, test_case.status);
    for (const Finding& finding : run.findings) {
        ADD_FAILURE() << finding.what << " found in " << finding.where;
    }
    if (test_case.hashes) {
        for (const Finding& finding : run.argument_block_findings) {
            ADD_FAILURE() << finding.what << " found in " << finding.where;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, MemoryAtExit, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace pwmill::e2e
