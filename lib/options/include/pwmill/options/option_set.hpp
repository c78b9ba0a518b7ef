// A declared set of options and the grammar that reads a command line against it.
//
// The program declares options bound to its own variables; parse() reads arguments into those
// variables and reports how the reading ended. Parsing does no I/O and never ends the process:
// the caller decides what each outcome prints (the help text among it) and which status it gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pwmill::options {

enum class OptionKind { integer, boolean };

struct Option {
    std::string_view name;
    OptionKind kind;
    std::string_view help;
    std::int32_t integer_default = 0;
    bool boolean_default = false;
    std::int32_t* integer_target = nullptr;
    bool* boolean_target = nullptr;

    // The default as the help text shows it: "12", "false".
    std::string default_text() const;
    // Whether the default differs from its kind's zero value (0, false).
    bool has_nonzero_default() const;
};

struct ParseOutcome {
    enum class Kind { success, help_requested, error };
    Kind kind = Kind::success;
    // For an error: its one-line message, without a line feed.
    std::string message;
    // For success: the arguments parsing did not consume, in order, and the position of the
    // first of them among the arguments parsed (their count when none remains).
    std::span<const std::string_view> remaining;
    std::size_t first_remaining = 0;
};

class OptionSet {
public:
    // Declares an option and sets its variable to the default. Names are case-sensitive words.
    void add_integer(std::int32_t& target, std::string_view name, std::int32_t default_value,
                     std::string_view help);
    void add_boolean(bool& target, std::string_view name, bool default_value,
                     std::string_view help);

    // Reads every argument (the program name excluded) until a non-option, "--", or the end.
    ParseOutcome parse(std::span<const std::string_view> arguments);

    // The help lines of every option, in byte order of the names, each line ending in "\n".
    std::string format_option_lines() const;

private:
    Option* find(std::string_view name);

    std::vector<Option> options_;
};

} // namespace pwmill::options
