/*
 * Compares the recorded status and streams of one run with what its table case expects, and
 * reports the differences as text. The case's kind drives it all: it picks the exit status, the
 * wanted standard error (built from fixture files) and the check on standard output. Differences
 * are gathered, so one run can report several, and an empty list means a match. A closed stream
 * changes which of these checks apply.
 */
#include "case_check.hpp"

#include <map>
#include <regex>
#include <sstream>

#include "hash_oracle.hpp"

namespace pwmill::cases {
namespace {

// What standard error is to hold: the help text, an option error before it, or a failure's line.
std::string expected_error(const Case& c, const Setting& setting) {
    // A missing fixture makes read_file throw, so it ends the check with an exception and is not
    // listed as a problem.
    const auto fixture = [&](const std::string& name) {
        return read_file(setting.expected_dir + "/" + name + ".txt");
    };
    switch (c.kind) {
    case Kind::hash:
    case Kind::version:
        return "";
    case Kind::help:
        return fixture("help");
    case Kind::usage:
        return c.message + "\n" + fixture("help");
    case Kind::fails:
        return fixture(c.message);
    }
    return "";
}

// Gives the reason the output is wrong, or an empty string when it is right. Kinds without a
// result must leave standard output empty.
std::string output_problem(const Case& c, const std::string& output, const Setting& setting) {
    switch (c.kind) {
    case Kind::hash:
        return e2e::hash_mismatch(output, c.password, c.cost);
    case Kind::version: {
        const std::regex line("pwmill " + setting.platform + " version " + setting.revision +
                              "\\.[0-9]{8}\\.[0-9]{6}\n");
        // regex_match must cover the whole output, so an extra line or a missing line feed is
        // refused.
        return std::regex_match(output, line) ? "" : "not the version line";
    }
    default:
        return output.empty() ? "" : "not empty";
    }
}

bool writes_output(const Case& c) {
    return c.kind == Kind::hash || c.kind == Kind::version;
}

} // namespace

std::vector<std::string> problems(const Case& c, const Observed& observed, const Setting& setting,
                                  Closed closed) {
    std::vector<std::string> found;
    if (closed == Closed::output && writes_output(c)) {
        // The result could not be written: a failure, with the system's reason in one line.
        if (const int failure = status_of(Kind::fails); observed.status != failure) {
            found.push_back("status " + std::to_string(observed.status) + ", not " +
                            std::to_string(failure));
        }
        if (!std::regex_match(observed.error, std::regex("Error writing output: [^\n]+\n"))) {
            found.push_back("standard error [" + printable(observed.error) +
                            "], not the write failure line");
        }
        return found;
    }
    // Reached with a closed output only for help, usage and fails, which keep their usual status
    // and standard error.
    if (const int status = status_of(c.kind); observed.status != status) {
        found.push_back("status " + std::to_string(observed.status) + ", not " +
                        std::to_string(status));
    }
    const std::string error = expected_error(c, setting);
    if (closed != Closed::error && observed.error != error) {
        found.push_back("standard error [" + printable(observed.error) + "], not [" +
                        printable(error) + "]");
    }
    if (closed != Closed::output) {
        if (const std::string why = output_problem(c, observed.output, setting); !why.empty()) {
            found.push_back("standard output [" + printable(observed.output) + "]: " + why);
        }
    }
    return found;
}

std::string describe(const Case& c) {
    std::string text = "line " + std::to_string(c.line) + ":";
    for (const std::string& argument : c.arguments) {
        // Arguments are cut to 24 bytes to keep the description short.
        text += " [" + printable(argument, 24) + "]";
    }
    return text;
}

} // namespace pwmill::cases
