// The table of runs in runs.txt, which every target's end-to-end check reads, so that a case
// added once runs everywhere. Parsing only: it builds for every target, mingw included.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pwmill::cases {

enum class Where { all, focus, posix };
enum class Kind { hash, version, help, usage, fails };
// Every kind, for the checks that go over all of them.
inline constexpr Kind all_kinds[] = {Kind::hash, Kind::version, Kind::help, Kind::usage,
                                     Kind::fails};

// The kind an expectation's word names (hash, version, help, usage, fails), if any.
std::optional<Kind> kind_named(std::string_view word);

// The exit status a run of the kind ends with. The tests write the statuses here alone: the other
// tables name a kind, and scripts ask pwmill_exit_status.
int status_of(Kind kind);

struct Case {
    int line = 0; // in runs.txt, to name the case
    Where where = Where::all;
    Kind kind = Kind::hash;
    int cost = 0;         // hash
    std::string password; // hash
    std::string message;  // usage: the message line; fails: the expected-output file's name
    std::vector<std::string> arguments;
};

// The cases of a table's text; throws std::runtime_error naming the line of a malformed one.
std::vector<Case> parse_cases(const std::string& text);

// The whole of a file as bytes; throws std::runtime_error when it cannot be read.
std::string read_file(const std::string& path);

// test_support::printable of at most `limit` bytes, "..." marking a cut.
std::string printable(const std::string& text, std::size_t limit = 200);

} // namespace pwmill::cases
