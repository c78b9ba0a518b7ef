// Judges what one run of the table printed. Shared by the Linux test suite and the native half of
// the Windows checks, so every target is held to the same expectations and the same oracle.
#pragma once

#include <string>
#include <vector>

#include "case_table.hpp"

namespace pwmill::cases {

struct Observed {
    int status = -1;
    std::string output;
    std::string error;
};

struct Setting {
    std::string expected_dir; // tests/expected
    std::string platform;     // as the version line shows it, e.g. "linux/amd64"
    std::string revision;     // the seven characters the version line starts its stamp with
};

// Which stream, if any, was a pipe without a reader in the run: what went there is not judged. A
// hash or version line that cannot be written makes the run fail with the write failure line.
enum class Closed { none, output, error };

// What differs from the case's expectation; empty when the run is right.
std::vector<std::string> problems(const Case& c, const Observed& observed, const Setting& setting,
                                  Closed closed = Closed::none);

// The case as one line for failure messages: its line in the table and its arguments.
std::string describe(const Case& c);

} // namespace pwmill::cases
