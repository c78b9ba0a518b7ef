// No copy of the password, and none of its bcrypt key words, is left anywhere in the program's
// writable memory when it exits: every thread's stack, the heap, every anonymous or data mapping
// (memory_search.hpp says how they are searched). A hashing run blanks the password in its
// argument block too; other outcomes may leave the block as the kernel wrote it. That holds when
// the program hashes on a thread of its own, and when it can start none and hashes on its main
// thread.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "case_table.hpp"
#include "hash_oracle.hpp"
#include "memory_search.hpp"
#include "program_under_test.hpp"
#include "throwaway_user.hpp"

namespace pwmill::e2e {
namespace {

std::string program() {
    return test_support::program_under_test(PWMILL_BINARY);
}

struct Case {
    std::string name;
    std::size_t password_size = 0;
    std::string outcome; // the kind of outcome, whose exit status the run ends with
    std::string at_exit; // blanked: a hashing run must leave even the argument block clean
    // The arguments, with "PW" standing for the password and "WORD" for a word after it.
    std::vector<std::string> arguments;
};

// The outcomes of tests/cases/memory_outcomes.txt, which the build writes out for every system's
// search.
const Case cases[] = {
#include "memory_outcomes.inc"
};

TEST(OutcomeTable, NamesKnownOutcomes) {
    EXPECT_GE(std::size(cases), 8U) << "tests/cases/memory_outcomes.txt has lost cases";
    for (const Case& test_case : cases) {
        EXPECT_TRUE(cases::kind_named(test_case.outcome).has_value())
            << test_case.name << ": no outcome " << test_case.outcome;
    }
}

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
        if (argument == "WORD") {
            arguments.emplace_back("ignored");
        } else {
            arguments.push_back(at == std::string::npos ? argument
                                                        : argument.substr(0, at) + password);
        }
    }
    const std::optional<cases::Kind> outcome = cases::kind_named(test_case.outcome);
    ASSERT_TRUE(outcome.has_value()) << "no outcome " << test_case.outcome;
    const TracedRun run = run_and_search(arguments, password, {});
    EXPECT_EQ(run.status, cases::status_of(*outcome));
    for (const Finding& finding : run.findings) {
        ADD_FAILURE() << finding.what << " found in " << finding.where;
    }
    if (test_case.at_exit == "blanked") {
        for (const Finding& finding : run.argument_block_findings) {
            ADD_FAILURE() << finding.what << " found in " << finding.where;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, MemoryAtExit, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.name;
                         });

struct ThreadCase {
    const char* name;
    bool thread_limit; // the user may run no more tasks (processes and threads) than it has
    int threads;       // the threads the program starts
};

void PrintTo(const ThreadCase& test_case, std::ostream* out) {
    *out << test_case.name;
}

const ThreadCase thread_cases[] = {
    // The hashing thread alone: the random source's warning needs a thread only for a read that
    // has to wait.
    {"OnItsOwnThread", false, 1},
    // RLIMIT_NPROC of 1 for a user with this one process: pthread_create fails with EAGAIN.
    {"NoThreadToBeHad", true, 0},
};

class ThreadLimit : public ::testing::TestWithParam<ThreadCase> {};

// Run as a throwaway user, whose tasks the kernel counts against the limit: root's are not.
TEST_P(ThreadLimit, HashRightAndNothingLeftAtExit) {
    require_root("to run the program as a throwaway user and to read its memory");
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    // A user of this case alone: another process of the same user would count against the
    // limit too, the other case's among them when ctest runs both at once.
    const std::uint32_t first_id = GetParam().thread_limit ? 61'950 : 61'900;
    const std::optional<Identity> user = unused_identity(first_id);
    ASSERT_TRUE(user.has_value()) << "no unused uid and gid from " << first_id;
    const ProgramCopy copy(program());
    ASSERT_FALSE(copy.path().empty()) << copy.error();
    const std::string password = random_password(40);

    TraceOptions options;
    options.capture_output = true;
    options.user = user;
    options.count_threads = true;
    if (GetParam().thread_limit) {
        options.limits.push_back({RLIMIT_NPROC, 1});
    }
    const TracedRun run = run_and_search({copy.path(), "-cost", "4", password}, password, options);

    EXPECT_EQ(run.threads_started, GetParam().threads);
    ASSERT_EQ(run.status, cases::status_of(cases::Kind::hash)) << run.error;
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(hash_mismatch(run.output, password, 4), "");
    for (const Finding& finding : run.findings) {
        ADD_FAILURE() << finding.what << " found in " << finding.where;
    }
    for (const Finding& finding : run.argument_block_findings) {
        ADD_FAILURE() << finding.what << " found in " << finding.where;
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadLimit, ::testing::ValuesIn(thread_cases),
                         [](const ::testing::TestParamInfo<ThreadCase>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace pwmill::e2e
