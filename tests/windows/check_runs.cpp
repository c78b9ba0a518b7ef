// Judges the results file of pwmill_run_cases against the shared table, with the same checks
// and oracle as the Linux test suite, and makes sure no case went unrun.
//
// Usage: pwmill_check_runs <source dir> <results> <platform> [focus]
//
// The table and the expected outputs come from the source folder, the version line's revision
// from its checkout.
//
// Prints "FAIL <case>: <problem>" for each problem, then "<passed> <failed>" (counted over runs,
// a missing run counting as failed); exits 1 on any failure.
#include <cstdio>
#include <exception>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "case_check.hpp"
#include "case_table.hpp"
#include "checkout_revision.hpp"

namespace {

using namespace pwmill::cases;

struct Record {
    std::string mode;
    Observed observed;
};

std::multimap<int, Record> records_of(const std::string& bytes) {
    std::multimap<int, Record> records;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find('\n', at);
        std::istringstream header(bytes.substr(at, end - at));
        std::string word;
        int line = 0;
        Record record;
        std::size_t output_size = 0;
        std::size_t error_size = 0;
        if (end == std::string::npos ||
            !(header >> word >> line >> record.mode >> record.observed.status >> output_size >>
              error_size) ||
            word != "run" || end + 1 + output_size + error_size + 1 > bytes.size()) {
            throw std::runtime_error("malformed results at byte " + std::to_string(at));
        }
        record.observed.output = bytes.substr(end + 1, output_size);
        record.observed.error = bytes.substr(end + 1 + output_size, error_size);
        records.emplace(line, record);
        at = end + 1 + output_size + error_size + 1;
    }
    return records;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr,
                     "usage: pwmill_check_runs <source dir> <results> <platform> [focus]\n");
        return 2;
    }
    const std::string source = argv[1];
    const bool focus_only = argc == 5 && std::string(argv[4]) == "focus";
    const Setting setting{source + "/tests/expected", argv[3],
                          pwmill::e2e::checkout_revision(source)};
    int passed = 0;
    int failed = 0;
    try {
        const std::vector<Case> cases = parse_cases(read_file(source + "/tests/cases/runs.txt"));
        const std::multimap<int, Record> records = records_of(read_file(argv[2]));
        for (const Case& c : cases) {
            if (c.where == Where::posix || (focus_only && c.where != Where::focus)) {
                continue;
            }
            const auto [first, last] = records.equal_range(c.line);
            bool opened = false;
            for (auto it = first; it != last; ++it) {
                const Record& record = it->second;
                const bool writes_output = c.kind == Kind::hash || c.kind == Kind::version;
                const Closed closed = record.mode == "open" ? Closed::none
                                      : writes_output       ? Closed::output
                                                            : Closed::error;
                opened |= closed == Closed::none;
                const std::vector<std::string> found =
                    problems(c, record.observed, setting, closed);
                for (const std::string& problem : found) {
                    std::printf("FAIL %s (%s): %s\n", describe(c).c_str(), record.mode.c_str(),
                                problem.c_str());
                }
                (found.empty() ? passed : failed) += 1;
            }
            if (!opened) {
                std::printf("FAIL %s: never run\n", describe(c).c_str());
                ++failed;
            }
        }
    } catch (const std::exception& error) {
        std::printf("FAIL reading the runs: %s\n", error.what());
        ++failed;
    }
    std::printf("%d %d\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
