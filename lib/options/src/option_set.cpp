/*
 * Keeps a list of declared options, each pointing at a variable of the caller, and reads a command
 * line straight into those variables. Declaring an option writes its default, so a variable holds
 * a usable value before any parsing. Parsing walks the arguments from the left, splits each into
 * name and value, looks the name up and converts the value by the option's kind. It ends at the
 * first fault, help request or non-option and hands the outcome back as a value. The help lines
 * are built from the same list.
 */
#include "pwmill/options/option_set.hpp"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

#include "pwmill/options/integer_literal.hpp"
#include "pwmill/options/quote.hpp"

namespace pwmill::options {
namespace {

// Option values are 32-bit on every build, so one command line means the same everywhere.
constexpr int integer_bit_width = 32;

struct BooleanWord {
    std::string_view text;
    bool value;
};

// Matching is exact, so "tRUE" or "yes" is an error.
constexpr BooleanWord boolean_words[] = {
    {"1", true},  {"t", true},  {"T", true},  {"TRUE", true},   {"true", true},   {"True", true},
    {"0", false}, {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false},
};

// The parts are only views; a temporary such as quote()'s result lives until the calling
// expression ends, by which time its bytes have been copied here.
std::string concat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) {
        text.append(part);
    }
    return text;
}

ParseOutcome error(std::string message) {
    return {ParseOutcome::Kind::error, std::move(message), {}, 0};
}

} // namespace

std::string Option::default_text() const {
    if (kind == OptionKind::integer) {
        return std::to_string(integer_default);
    }
    return boolean_default ? "true" : "false";
}

bool Option::has_nonzero_default() const {
    return kind == OptionKind::integer ? integer_default != 0 : boolean_default;
}

// The option keeps the address of `target` and views of `name` and `help`, so all three must
// outlive the set.
void OptionSet::add_integer(std::int32_t& target, std::string_view name, std::int32_t default_value,
                            std::string_view help) {
    target = default_value;
    options_.push_back({.name = name,
                        .kind = OptionKind::integer,
                        .help = help,
                        .integer_default = default_value,
                        .integer_target = &target});
}

void OptionSet::add_boolean(bool& target, std::string_view name, bool default_value,
                            std::string_view help) {
    target = default_value;
    options_.push_back({.name = name,
                        .kind = OptionKind::boolean,
                        .help = help,
                        .boolean_default = default_value,
                        .boolean_target = &target});
}

// The first of two options with the same name wins, and the second one's variable is then never
// set by parsing. The pointer goes into the vector, so declaring another option may invalidate it.
Option* OptionSet::find(std::string_view name) {
    auto found = std::find_if(options_.begin(), options_.end(),
                              [name](const Option& option) { return option.name == name; });
    return found == options_.end() ? nullptr : &*found;
}

// Values are stored as they are read: after an error, options further left have already changed
// their variables. Nothing is reset to its default first, and a repeated option keeps its last
// value.
ParseOutcome OptionSet::parse(std::span<const std::string_view> arguments) {
    std::span<const std::string_view> rest = arguments;
    while (!rest.empty()) {
        const std::string_view argument = rest.front();
        // An empty argument and a lone "-" count as non-options. The size test also guarantees
        // that a character follows the dash.
        if (argument.size() < 2 || argument[0] != '-') {
            break; // the first non-option ends the options
        }
        std::string_view name = argument.substr(1);
        if (name[0] == '-') {
            if (name.size() == 1) {
                rest = rest.subspan(1); // "--" ends the options and is consumed
                break;
            }
            name.remove_prefix(1);
        }
        // Rejects a third dash and an empty name, as in "---x", "-=5" or "--=5".
        if (name[0] == '-' || name[0] == '=') {
            return error(concat({"bad flag syntax: ", argument}));
        }
        // Consumed before the value is sought, so that rest.front() below is the argument after
        // this one.
        rest = rest.subspan(1);

        std::string_view value;
        bool has_value = false;
        // Only the first '=' splits: "-a=b=c" gives the name "a" and the value "b=c". The flag
        // tells "-a=", an empty value, from "-a", no value.
        if (auto equals = name.find('=', 1); equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            has_value = true;
        }

        // Looked up before the help names are tested, so a program may declare its own "help" or
        // "h".
        Option* option = find(name);
        if (option == nullptr) {
            if (name == "help" || name == "h") {
                return {ParseOutcome::Kind::help_requested, {}, {}, 0};
            }
            return error(concat({"flag provided but not defined: -", name}));
        }

        if (option->kind == OptionKind::boolean) {
            // A boolean never takes the next argument: in "-v false", v becomes true and "false"
            // ends the options as a non-option.
            if (!has_value) {
                *option->boolean_target = true;
                continue;
            }
            auto word = std::find_if(std::begin(boolean_words), std::end(boolean_words),
                                     [value](const BooleanWord& w) { return w.text == value; });
            if (word == std::end(boolean_words)) {
                return error(concat(
                    {"invalid boolean value ", quote(value), " for -", name, ": parse error"}));
            }
            *option->boolean_target = word->value;
            continue;
        }

        if (!has_value) {
            if (rest.empty()) {
                return error(concat({"flag needs an argument: -", name}));
            }
            value = rest.front(); // taken whatever it looks like, "--" and "-x" included
            rest = rest.subspan(1);
        }
        // The literal's base follows its prefix: "0x10" is 16 and "010" is 8. An ok status means
        // that the value fits 32 signed bits, so the narrowing below loses nothing.
        const IntegerLiteral literal = parse_integer_literal(value, integer_bit_width);
        if (literal.status != LiteralStatus::ok) {
            const std::string_view reason = literal.status == LiteralStatus::out_of_range
                                                ? "value out of range"
                                                : "parse error";
            return error(
                concat({"invalid value ", quote(value), " for flag -", name, ": ", reason}));
        }
        *option->integer_target = static_cast<std::int32_t>(literal.value);
    }
    // `remaining` views the caller's array and is valid only as long as that is. For "-v", "--",
    // "a" with a boolean v, one argument is left and its position is 3 - 1 = 2.
    return {ParseOutcome::Kind::success, {}, rest, arguments.size() - rest.size()};
}

std::string OptionSet::format_option_lines() const {
    // Pointers are sorted instead of the options, which leaves the declaration order alone in this
    // const method. Upper-case names come before lower-case ones.
    std::vector<const Option*> sorted;
    for (const Option& option : options_) {
        sorted.push_back(&option);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const Option* a, const Option* b) { return a->name < b->name; });

    std::string text;
    for (const Option* option : sorted) {
        text.append(concat({"  -", option->name}));
        if (option->kind == OptionKind::integer) {
            text.append(" int");
        }
        text.append(concat({"\n    \t", option->help}));
        // A default of 0 or false is left out; an integer default of 12 adds " (default 12)" after
        // the help text.
        if (option->has_nonzero_default()) {
            text.append(concat({" (default ", option->default_text(), ")"}));
        }
        text.push_back('\n');
    }
    return text;
}

} // namespace pwmill::options
