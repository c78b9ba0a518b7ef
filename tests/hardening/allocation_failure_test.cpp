// Each allocation of a run fails in its turn, the way SQLite tests its own out-of-memory paths:
// the first, then the second, and so on until the run no longer makes that many. A preloaded
// library (fail_allocation.cpp) makes the chosen call return null; the program runs under ptrace
// and its memory is searched at its exit (memory_search.hpp).
//
// Whatever fails, the program ends without a signal, either exactly as a run with memory to spare
// (an allocation it can do without: a thread it runs the work without, the C++ runtime's reserve
// for exceptions) or out of memory: the status of a failure, the one out-of-memory line, nothing
// on standard output. Either way no piece of the password or its key words is left in its memory,
// and out of memory not even in its argument block, which it then blanks whole.
//
// A hashing run is tried again with a random source that would have to wait, so that the salt is
// asked for again and again until it comes. The warning itself comes only after a minute; the
// failures of its own allocations are tried with a short delay in
// tests/platform/random_block_warning_test.cpp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "case_table.hpp"
#include "fail_allocation.hpp"
#include "hash_oracle.hpp"
#include "memory_search.hpp"
#include "printable.hpp"
#include "program_under_test.hpp"

namespace pwmill::e2e {
namespace {

using cases::Kind;
using cases::status_of;
using test_support::printable;

// The program under test, which must be linked dynamically for the failer to be preloaded.
std::string program() {
    return test_support::program_under_test(PWMILL_BINARY);
}

const std::string failer = PWMILL_FAIL_ALLOCATION_LIBRARY;

constexpr std::string_view out_of_memory_line = "Error generating hash: out of memory\n";
constexpr int cost = 4;

// Every run allocates its argument list, the views of it that parsing takes, the option table and
// its output line, and the C++ runtime sets a reserve aside as it loads. A count below this means
// the failer is not counting the program's allocations (a program linked statically, a library
// not preloaded), and failing "each" of them would prove nothing.
constexpr std::uint64_t fewest_meaningful_allocations = 8;

struct Case {
    const char* name;
    std::vector<std::string> arguments; // after the program name, with "PW" for the password
    Kind kind;                          // of the outcome of a run with memory to spare
    bool hashes;                        // that run prints a hash line of the password
    bool quotes_password;               // that run's error message quotes the password
    // The random source would have to wait (random_waits_variable): the salt is read waiting.
    bool random_source_waits = false;
};

const Case cases[] = {
    {"Hash", {"-cost", "4", "PW"}, Kind::hash, true, false},
    {"HashWhileRandomSourceWaits", {"-cost", "4", "PW"}, Kind::hash, true, false, true},
    {"PasswordAsCostValue", {"-cost", "PW"}, Kind::usage, false, true},
    {"PasswordAsUndefinedOption", {"-PW"}, Kind::usage, false, true},
    {"CostRefused", {"-cost", "32", "PW"}, Kind::fails, false, false},
    {"Version", {"-version", "PW"}, Kind::version, false, false},
    {"Help", {"-h", "PW"}, Kind::help, false, false},
};

void PrintTo(const Case& test_case, std::ostream* out) {
    *out << test_case.name;
}

// One call failing and the next succeeding again, or every call from the chosen one on.
enum class Failing { one, every_from };

void PrintTo(Failing failing, std::ostream* out) {
    *out << (failing == Failing::one ? "each alone" : "every one from N on");
}

// The file the failer keeps its record in, emptied before each run so that a run the failer did
// not join cannot pass for one with an old record.
class ReportFile {
public:
    ReportFile() {
        std::string name =
            (std::filesystem::temp_directory_path() / "pwmill-allocations-XXXXXX").string();
        const int file = ::mkstemp(name.data());
        if (file >= 0) {
            ::close(file);
            path_ = name;
        }
    }
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    ~ReportFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }

    const std::string& path() const { return path_; }

    void clear() const {
        if (::truncate(path_.c_str(), 0) != 0) {
            ADD_FAILURE() << "cannot empty " << path_;
        }
    }

    std::optional<AllocationReport> read() const {
        std::ifstream file(path_, std::ios::binary);
        AllocationReport report{};
        file.read(reinterpret_cast<char*>(&report), sizeof report);
        if (file.gcount() != static_cast<std::streamsize>(sizeof report)) {
            return std::nullopt;
        }
        return report;
    }

private:
    std::string path_;
};

struct Attempt {
    TracedRun run;
    AllocationReport report{};
};

// Runs the program with the failer preloaded and `failing` (an assignment of one of its variables,
// or none) in its environment.
Attempt attempt(const std::vector<std::string>& arguments, const std::string& password,
                const ReportFile& report_file, bool random_source_waits,
                const std::string& failing) {
    report_file.clear();
    TraceOptions options;
    options.capture_output = true;
    // Every variable is set, so that none comes in from the test's own environment.
    options.environment = {"LD_PRELOAD=" + failer,
                           std::string(report_variable) + "=" + report_file.path(),
                           std::string(random_waits_variable) + "=" +
                               (random_source_waits ? "1" : ""),
                           std::string(fail_one_variable) + "=",
                           std::string(fail_from_variable) + "=",
                           failing};
    Attempt result{run_and_search(arguments, password, options)};
    if (const std::optional<AllocationReport> report = report_file.read()) {
        result.report = *report;
    } else {
        ADD_FAILURE() << "no allocation report in " << report_file.path()
                      << ": the failer did not start in the program";
    }
    return result;
}

std::string describe(const TracedRun& run) {
    return "status " + std::to_string(run.status) + ", signal " + std::to_string(run.signal) +
           ", output \"" + printable(run.output) + "\", error \"" + printable(run.error) + "\"";
}

// As a run with memory to spare: its status, its standard error, and its output, a hash line of
// the password (its salt differs from run to run) or the very same text.
bool ends_as_usual(const TracedRun& run, const TracedRun& usual, const Case& test_case,
                   const std::string& password) {
    return run.signal == 0 && run.status == status_of(test_case.kind) && run.error == usual.error &&
           (test_case.hashes ? hash_mismatch(run.output, password, cost).empty()
                             : run.output == usual.output);
}

// Out of memory: the status of a failure, nothing on standard output and one out-of-memory line
// closing standard error. What comes before that line may only be lines the usual run writes there,
// whole and in order: the run stops at the failure, after what it had already written. An option
// error writes its message and then builds its help text, so a failure between the two leaves the
// message before the out-of-memory line. Standard output stays empty: the hash line and the version
// line are built before anything is written and are the last thing a run does, so no failure can
// come after them.
bool ends_out_of_memory(const TracedRun& run, const TracedRun& usual) {
    if (run.signal != 0 || run.status != status_of(Kind::fails) || !run.output.empty() ||
        !std::string_view(run.error).ends_with(out_of_memory_line)) {
        return false;
    }
    const std::string_view before =
        std::string_view(run.error).substr(0, run.error.size() - out_of_memory_line.size());
    return std::string_view(usual.error).starts_with(before) &&
           (before.empty() || before.ends_with('\n'));
}

// Whether a run of some kind ends with `status`: a failed allocation may change a run's outcome,
// never give it a status of its own.
bool is_outcome_status(int status) {
    for (const Kind kind : cases::all_kinds) {
        if (status_of(kind) == status) {
            return true;
        }
    }
    return false;
}

void expect_no_residue(const TracedRun& run, bool argument_block_too) {
    for (const Finding& finding : run.findings) {
        ADD_FAILURE() << finding.what << " found in " << finding.where;
    }
    if (argument_block_too) {
        for (const Finding& finding : run.argument_block_findings) {
            ADD_FAILURE() << finding.what << " found in " << finding.where;
        }
    }
}

class AllocationFailure : public ::testing::TestWithParam<std::tuple<Case, Failing>> {};

TEST_P(AllocationFailure, EndsAsUsualOrOutOfMemoryLeavingNoPassword) {
    const auto& [test_case, failing] = GetParam();
    ReportFile report_file;
    ASSERT_FALSE(report_file.path().empty()) << "no temporary file for the allocation report";
    const std::string password = random_password(40);
    std::vector<std::string> arguments = {program()};
    for (const std::string& argument : test_case.arguments) {
        const std::size_t at = argument.find("PW");
        arguments.push_back(at == std::string::npos ? argument : argument.substr(0, at) + password);
    }

    // With memory to spare: the outcome every other run is held to, and the count of allocations.
    const Attempt usual =
        attempt(arguments, password, report_file, test_case.random_source_waits, "");
    ASSERT_EQ(usual.run.signal, 0) << describe(usual.run);
    ASSERT_EQ(usual.run.status, status_of(test_case.kind)) << describe(usual.run);
    if (test_case.hashes) {
        ASSERT_EQ(hash_mismatch(usual.run.output, password, cost), "") << describe(usual.run);
        ASSERT_EQ(usual.run.error, "");
    }
    ASSERT_EQ(usual.run.error.find(out_of_memory_line), std::string::npos);
    EXPECT_EQ(usual.run.error.find(password) != std::string::npos, test_case.quotes_password)
        << describe(usual.run);
    expect_no_residue(usual.run, test_case.hashes);
    EXPECT_EQ(usual.report.failed, 0U);
    EXPECT_EQ(usual.report.unnumbered_calls, 0U)
        << "allocations made before the failer could read its environment cannot be failed";
    ASSERT_GE(usual.report.calls, fewest_meaningful_allocations);
    // A hashing run asks for its salt without waiting, once; when the source would have to wait,
    // it reads waiting, once, in the call that seeds the generator for a reader that waits.
    EXPECT_EQ(usual.report.random_reads_at_once, test_case.hashes ? 1U : 0U);
    EXPECT_EQ(usual.report.random_reads_waiting,
              test_case.hashes && test_case.random_source_waits ? 1U : 0U);

    // Failing every allocation from the first fails the ones the libraries make as they load too,
    // libstdc++'s emergency reserve for exceptions among them: with that reserve gone and every
    // later allocation failing, no std::bad_alloc could be allocated, and the runtime would call
    // std::terminate. The program's own reserve, set aside first thing, cannot be had either then,
    // and it ends out of memory at once: every failure from N on, N from 1, ends cleanly.
    const std::uint64_t first = 1;
    const char* const variable = failing == Failing::one ? fail_one_variable : fail_from_variable;
    // Far more runs than the usual count would mean that failing makes the program allocate on and
    // on: a retry loop.
    const std::uint64_t limit = 4 * usual.report.calls + 64;

    std::uint64_t number = first;
    int as_usual = 0, out_of_memory = 0;
    for (;; ++number) {
        ASSERT_LE(number, limit) << "the runs keep reaching allocation " << number;
        SCOPED_TRACE("allocation " + std::to_string(number) + " failing");
        const Attempt failed =
            attempt(arguments, password, report_file, test_case.random_source_waits,
                    std::string(variable) + "=" + std::to_string(number));
        if (failed.report.failed == 0) {
            // The run ended before allocation `number`: nothing failed, and it ends as usual.
            EXPECT_TRUE(ends_as_usual(failed.run, usual.run, test_case, password))
                << describe(failed.run);
            expect_no_residue(failed.run, test_case.hashes);
            break;
        }
        if (failing == Failing::one) {
            EXPECT_EQ(failed.report.failed, 1U);
        }
        EXPECT_EQ(failed.run.signal, 0) << describe(failed.run);
        EXPECT_TRUE(is_outcome_status(failed.run.status)) << describe(failed.run);
        if (failing == Failing::every_from && number <= usual.report.calls_while_loading) {
            // Memory gone before the program began: nothing it could do would end as usual.
            EXPECT_TRUE(ends_out_of_memory(failed.run, usual.run)) << describe(failed.run);
        }
        if (ends_as_usual(failed.run, usual.run, test_case, password)) {
            ++as_usual;
            expect_no_residue(failed.run, test_case.hashes);
        } else if (ends_out_of_memory(failed.run, usual.run)) {
            ++out_of_memory;
            expect_no_residue(failed.run, true);
        } else {
            ADD_FAILURE() << "neither the usual outcome nor out of memory: " << describe(failed.run)
                          << (test_case.hashes
                                  ? "; as a hash line: " +
                                        hash_mismatch(failed.run.output, password, cost)
                                  : "");
            expect_no_residue(failed.run, true);
        }
    }
    // The loop went past the run's last allocation.
    EXPECT_GT(number, usual.report.calls) << "the failures stopped short of the last allocation";
    std::cout << "[ counted  ] " << test_case.name << ": " << usual.report.calls << " allocations ("
              << usual.report.calls_while_loading << " while the libraries loaded); failing "
              << ::testing::PrintToString(failing) << ", N from " << first << " to " << number - 1
              << ": " << as_usual << " ended as usual, " << out_of_memory << " out of memory\n";
    RecordProperty("allocations", static_cast<int>(usual.report.calls));
}

INSTANTIATE_TEST_SUITE_P(Outcomes, AllocationFailure,
                         ::testing::Combine(::testing::ValuesIn(cases),
                                            ::testing::Values(Failing::one, Failing::every_from)),
                         [](const ::testing::TestParamInfo<std::tuple<Case, Failing>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Failing::one ? "_EachAlone"
                                                                             : "_EveryFromN");
                         });

} // namespace
} // namespace pwmill::e2e
