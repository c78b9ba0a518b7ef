// OptionSet::parse on arbitrary argument lists (the input split at zero bytes), with the tool's own
// option table. Every outcome is one of three; an error message is one line of a known form
// (apart from an argument echoed unchanged) whose echoed parts come from the arguments; on success
// the unconsumed arguments are a suffix of the list itself, never memory past it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "printable.hpp"
#include "pwmill/options/integer_literal.hpp"
#include "pwmill/options/option_set.hpp"
#include "tool_options.hpp"
#include "unquote.hpp"

namespace {

using pwmill::options::LiteralStatus;
using pwmill::options::ParseOutcome;
using pwmill::test_support::printable;

using Arguments = std::vector<std::string_view>;

// Callers lean on [[noreturn]]: quoted_value dereferences its optional right after the test that
// calls this, with no else branch. Aborting is also what makes the fuzzer record the input as a
// failure.
[[noreturn]] void fail(const char* what, const Arguments& arguments, std::string_view message) {
    std::fprintf(stderr, "parse invariant broken: %s\narguments:", what);
    for (std::string_view argument : arguments) {
        std::fprintf(stderr, " [%s]", printable(argument).c_str());
    }
    std::fprintf(stderr, "\nmessage: [%s]\n", printable(message).c_str());
    std::abort();
}

// Compares whole arguments, not prefixes. The wanted texts are owned strings because callers build
// them on the spot, as in "-cost=" + value, and the list keeps those temporaries alive until the
// call returns.
bool any_argument(const Arguments& arguments, std::initializer_list<std::string> wanted) {
    for (std::string_view argument : arguments) {
        for (const std::string& text : wanted) {
            if (argument == text) {
                return true;
            }
        }
    }
    return false;
}

// An argument that names option `name`, with or without a value after '='.
bool names_option(const Arguments& arguments, std::string_view name) {
    for (std::string_view argument : arguments) {
        // Both prefixes are tried on each argument. For "--cost" the single hyphen leaves "-cost",
        // which does not match "cost"; the double one then leaves "cost", which does.
        for (std::string_view hyphens : {"-", "--"}) {
            std::string_view rest = argument;
            if (!rest.starts_with(hyphens)) {
                continue;
            }
            rest.remove_prefix(hyphens.size());
            // The character after the name decides: "-cost=5" matches "cost", while "-costly" does
            // not, since its next character is 'l'. Indexing at name.size() stays inside rest
            // because the equal-length case has been taken by the test before it.
            if (rest.starts_with(name) &&
                (rest.size() == name.size() || rest[name.size()] == '=')) {
                return true;
            }
        }
    }
    return false;
}

// The match is exact in case, so "True" counts and "tRUE" does not. check_error_message uses it in
// reverse: a complaint about a word in this list is itself a failure.
bool is_boolean_word(std::string_view text) {
    for (std::string_view word :
         {"1", "t", "T", "TRUE", "true", "True", "0", "f", "F", "FALSE", "false", "False"}) {
        if (text == word) {
            return true;
        }
    }
    return false;
}

// Reads `"quoted" rest` and returns the unquoted value, or fails.
std::string quoted_value(std::string_view& text, const Arguments& arguments,
                         std::string_view message) {
    const auto unquoted = pwmill::fuzz::unquote(text);
    if (!unquoted) {
        fail("the echoed value is not a quoted string", arguments, message);
    }
    // The caller's view moves past the closing quote mark, so what is left in it is the tail of
    // the message, which the caller then compares as a whole.
    text.remove_prefix(unquoted->consumed);
    return unquoted->text;
}

void check_error_message(const Arguments& arguments, std::string_view message) {
    // Two forms echo the argument or name unchanged, line feeds included; those are checked
    // below to be exactly the given text. Every other part of a message is one line.
    const bool echoes_unchanged = message.starts_with("bad flag syntax: ") ||
                                  message.starts_with("flag provided but not defined: -");
    if (message.empty() || (!echoes_unchanged && message.find('\n') != std::string_view::npos)) {
        fail("an error message is not exactly one line", arguments, message);
    }
    std::string_view rest = message;

    if (rest.starts_with("bad flag syntax: ")) {
        // The count is the length of the prefix just matched, and the same holds for the other
        // branches. It must change together with the literal, or the echoed part would start at
        // the wrong character.
        rest.remove_prefix(17);
        const bool bad_syntax =
            rest.starts_with("---") || rest.starts_with("-=") || rest.starts_with("--=");
        if (!bad_syntax || !any_argument(arguments, {std::string(rest)})) {
            fail("bad flag syntax for an argument that has none", arguments, message);
        }
        return;
    }
    if (rest.starts_with("flag provided but not defined: -")) {
        rest.remove_prefix(32);
        // The message carries the bare name behind one hyphen, however the argument was written.
        // For "--foo=3" the text left here is "foo", and names_option finds it again in front of
        // the '='.
        const bool plain_name =
            !rest.empty() && rest[0] != '-' && rest.find('=') == std::string_view::npos;
        const bool declared = rest == "cost" || rest == "version" || rest == "help" || rest == "h";
        if (!plain_name || declared || !names_option(arguments, rest)) {
            fail("an undefined flag that was not given or is defined", arguments, message);
        }
        return;
    }
    if (rest.starts_with("flag needs an argument: -")) {
        rest.remove_prefix(25);
        // A value can be missing just when nothing follows the option, so the last argument must
        // be the option itself. The empty() test has to come before back(), which needs at least
        // one element.
        if (rest != "cost" || arguments.empty() ||
            (arguments.back() != "-cost" && arguments.back() != "--cost")) {
            fail("a missing value that is not missing", arguments, message);
        }
        return;
    }
    if (rest.starts_with("invalid value ")) {
        rest.remove_prefix(14);
        const std::string value = quoted_value(rest, arguments, message);
        // The echoed value is parsed again and the resulting status must agree with the reason in
        // the message. A literal that parses well fits neither reason, so rejecting it is reported
        // as a failure.
        const LiteralStatus status = pwmill::options::parse_integer_literal(value, 32).status;
        const bool reason_fits =
            (status == LiteralStatus::parse_error && rest == " for flag -cost: parse error") ||
            (status == LiteralStatus::out_of_range &&
             rest == " for flag -cost: value out of range");
        // The value may have been an argument of its own, as in "-cost x", or joined on, as in
        // "-cost=x", so all three spellings are looked for.
        if (!reason_fits ||
            !any_argument(arguments, {value, "-cost=" + value, "--cost=" + value})) {
            fail("an invalid value message that does not fit its value", arguments, message);
        }
        return;
    }
    if (rest.starts_with("invalid boolean value ")) {
        rest.remove_prefix(22);
        const std::string value = quoted_value(rest, arguments, message);
        // Unlike the cost, a boolean's value is accepted here just in the joined form:
        // "-version=x" can explain the message, but a separate argument "x" cannot.
        if (rest != " for -version: parse error" || is_boolean_word(value) ||
            !any_argument(arguments, {"-version=" + value, "--version=" + value})) {
            fail("an invalid boolean message that does not fit its value", arguments, message);
        }
        return;
    }
    // Each branch above returns once its checks pass, so control gets here when no prefix matched.
    // A new kind of parse error needs its own branch, or the first input that triggers it aborts.
    fail("an error message of no known form", arguments, message);
}

// A lone "-" is too short and counts as an ordinary argument. "--" does count as an option here,
// which matters when it is the first one left unread.
bool looks_like_option(std::string_view argument) {
    return argument.size() >= 2 && argument[0] == '-';
}

void check_success(const Arguments& arguments, const ParseOutcome& outcome) {
    const std::span<const std::string_view> remaining = outcome.remaining;
    // Compared as addresses: the rest must be the very end of the caller's list.
    const std::string_view* begin = arguments.data();
    const std::string_view* end = begin + arguments.size();
    // The size test must come first, as it keeps end - remaining.size() from pointing before the
    // list. With three arguments and one remaining, the rest has to start at begin + 2.
    if (remaining.size() > arguments.size() || remaining.data() != end - remaining.size()) {
        fail("the remaining arguments are not a suffix of the list", arguments, "");
    }
    if (outcome.first_remaining != arguments.size() - remaining.size()) {
        fail("the first remaining argument's position is not where the rest begins", arguments, "");
    }
    // Parsing stops at a non-option; an option-like argument stays unread only after "--".
    const std::size_t consumed = arguments.size() - remaining.size();
    // With nothing consumed there is no earlier argument to look at, so consumed == 0 is tested
    // before the index. For "-- -x" one argument is consumed, the one before the rest is "--", and
    // leaving "-x" unread is right.
    if (!remaining.empty() && looks_like_option(remaining.front()) &&
        (consumed == 0 || arguments[consumed - 1] != "--")) {
        fail("an option was left unread", arguments, "");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Arguments arguments;
    // Empty input stands for no arguments at all; without this test it would become one empty
    // argument.
    if (!input.empty()) {
        std::size_t start = 0;
        std::size_t end = input.find('\0');
        while (end != std::string_view::npos) {
            arguments.push_back(input.substr(start, end - start));
            start = end + 1;
            end = input.find('\0', start);
        }
        // The piece after the last zero byte is added even when empty, so "a" followed by a zero
        // byte gives two arguments, "a" and "". The views point into the fuzzer's buffer, which
        // outlives the parse.
        arguments.push_back(input.substr(start));
    }

    pwmill::options::OptionSet options;
    pwmill::ToolOptions values;
    pwmill::declare_tool_options(options, values);

    // The list must stay unchanged from here on: check_success compares the outcome's span with
    // this vector's own storage, and a reallocation would break that comparison.
    const ParseOutcome outcome = options.parse(arguments);
    switch (outcome.kind) {
    case ParseOutcome::Kind::success:
        check_success(arguments, outcome);
        break;
    case ParseOutcome::Kind::help_requested:
        if (!outcome.message.empty()) {
            fail("a help request with a message", arguments, outcome.message);
        }
        break;
    case ParseOutcome::Kind::error:
        check_error_message(arguments, outcome.message);
        break;
    // Catches a kind whose value is none of the three enumerators handled above.
    default:
        fail("an outcome outside success, help and error", arguments, outcome.message);
    }
    return 0;
}
