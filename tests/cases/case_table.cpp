/*
 * Turns the text of the run table into Case values and holds the one table that ties kind words to
 * exit statuses. parse_cases goes line by line: tokens_of splits a line into bare and quoted
 * tokens, then case_of reads those before the bar as the expectation and those after it as the
 * program's arguments. The helpers throw without knowing where they are, and parse_cases adds the
 * line number. Reading files and shortening text for messages are separate helpers at the end.
 */
#include "case_table.hpp"

#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "printable.hpp"

namespace pwmill::cases {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Upper-case digits give -1 like any other character, so the table has one spelling for a byte.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The escapes that name a byte by a letter, and the bytes they stand for, in the same order.
constexpr std::string_view escape_letters = "\\\"ntr";
// Must stay in step with escape_letters: 'n' is at index 2 there, and index 2 here is the line
// feed.
constexpr std::string_view escaped_bytes = "\\\"\n\t\r";

// The quoted flag lets case_of tell the separator | from an argument written "|".
struct Token {
    std::string text;
    bool quoted = false;
};

// Splits one line into tokens, or gives the reason it cannot.
std::vector<Token> tokens_of(std::string_view line) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && is_blank(line[i])) {
            ++i;
        }
        if (i == line.size()) {
            return tokens;
        }
        Token token;
        // A bare token runs to the next blank and is taken as it stands: backslashes, a * and a
        // quote after its first character have no special meaning.
        if (line[i] != '"') {
            while (i < line.size() && !is_blank(line[i])) {
                token.text += line[i++];
            }
            tokens.push_back(token);
            continue;
        }
        token.quoted = true;
        // Starts past the opening quote. Every path that stays in the loop leaves i on the last
        // character it used, since the loop's own step moves on.
        for (++i;; ++i) {
            if (i == line.size()) {
                throw std::runtime_error("unterminated quote");
            }
            if (line[i] == '"') {
                ++i;
                break;
            }
            if (line[i] != '\\') {
                token.text += line[i];
                continue;
            }
            if (++i == line.size()) {
                throw std::runtime_error("backslash at the end");
            }
            if (const std::size_t named = escape_letters.find(line[i]);
                named != std::string_view::npos) {
                token.text += escaped_bytes[named];
                continue;
            }
            if (line[i] != 'x') {
                throw std::runtime_error("unknown escape");
            }
            // The bound is checked before either digit is read, and a bad first digit makes low -1
            // too, so testing low covers both. For \xe9, high is 14 and low is 9, giving 14 * 16 +
            // 9 = 233.
            const int high = i + 2 < line.size() ? hex_digit(line[i + 1]) : -1;
            const int low = high >= 0 ? hex_digit(line[i + 2]) : -1;
            if (low < 0) {
                throw std::runtime_error("\\x needs two lower-case hexadecimal digits");
            }
            token.text += static_cast<char>(high * 16 + low);
            i += 2;
        }
        // A count must touch the closing quote: "ab"*3 becomes ababab, and a count of 0 leaves an
        // empty token. A count too large for int makes stoi throw, which is reported like any
        // malformed line.
        if (i < line.size() && line[i] == '*') {
            std::size_t end = ++i;
            while (end < line.size() && line[end] >= '0' && line[end] <= '9') {
                ++end;
            }
            if (end == i) {
                throw std::runtime_error("* needs a count");
            }
            const std::string unit = token.text;
            token.text.clear();
            for (int copies = std::stoi(std::string(line.substr(i, end - i))); copies > 0;
                 --copies) {
                token.text += unit;
            }
            i = end;
        }
        // Without this check, "a"b would silently become two tokens.
        if (i < line.size() && !is_blank(line[i])) {
            throw std::runtime_error("text right after a closing quote");
        }
        tokens.push_back(token);
    }
}

// One row of the table that kind_named searches by word and status_of by kind. Both take the first
// match, so each word and kind belongs in one row.
struct KindWord {
    std::string_view word;
    Kind kind;
    int status;
};

// Success for a hash, a version line or help; a failure of the hashing (or of writing its
// result); an error in the options.
constexpr KindWord kind_words[] = {
    {"hash", Kind::hash, 0},   {"version", Kind::version, 0}, {"help", Kind::help, 0},
    {"usage", Kind::usage, 2}, {"fails", Kind::fails, 1},
};

std::optional<Where> where_of(const std::string& word) {
    if (word == "all") {
        return Where::all;
    }
    if (word == "focus") {
        return Where::focus;
    }
    if (word == "posix") {
        return Where::posix;
    }
    return std::nullopt;
}

// stoi stops at the first character that is no digit, so comparing used with the length refuses
// 4x. Text without a number makes stoi itself throw.
int cost_of(const std::string& text) {
    std::size_t used = 0;
    const int cost = std::stoi(text, &used);
    if (used != text.size() || cost < 4 || cost > 31) {
        throw std::runtime_error("a hash's cost is a number from 4 to 31");
    }
    return cost;
}

// Builds a case from one line's tokens. The first unquoted | separates the two halves; a later one
// is an ordinary argument. The line number is left for parse_cases to fill in.
Case case_of(const std::vector<Token>& tokens) {
    std::size_t bar = 0;
    while (bar < tokens.size() && (tokens[bar].quoted || tokens[bar].text != "|")) {
        ++bar;
    }
    if (bar == tokens.size()) {
        throw std::runtime_error("no | before the arguments");
    }
    std::vector<std::string> expectation;
    for (std::size_t i = 0; i < bar; ++i) {
        expectation.push_back(tokens[i].text);
    }
    Case c;
    for (std::size_t i = bar + 1; i < tokens.size(); ++i) {
        c.arguments.push_back(tokens[i].text);
    }
    const std::optional<Where> where =
        expectation.empty() ? std::nullopt : where_of(expectation[0]);
    if (!where) {
        throw std::runtime_error("the first word is all, focus or posix");
    }
    c.where = *where;
    const std::optional<Kind> kind =
        expectation.size() > 1 ? kind_named(expectation[1]) : std::nullopt;
    // The words after the place and the kind: all hash 4 x has four, so two operands. With a
    // single word the subtraction wraps round to a huge value, but kind is then empty and the last
    // branch throws. Every path that gets past the branches has a kind, which the dereference
    // below needs.
    const std::size_t operands = expectation.size() - 2;
    if (kind == Kind::hash && operands == 2) {
        c.cost = cost_of(expectation[2]);
        c.password = expectation[3];
    } else if ((kind == Kind::usage || kind == Kind::fails) && operands == 1) {
        c.message = expectation[2];
    } else if (!((kind == Kind::version || kind == Kind::help) && operands == 0)) {
        throw std::runtime_error("unknown expectation or wrong number of operands");
    }
    c.kind = *kind;
    return c;
}

} // namespace

std::optional<Kind> kind_named(std::string_view word) {
    for (const KindWord& entry : kind_words) {
        if (entry.word == word) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

// A kind added to the enum needs a row in kind_words, or this throws.
int status_of(Kind kind) {
    for (const KindWord& entry : kind_words) {
        if (entry.kind == kind) {
            return entry.status;
        }
    }
    throw std::logic_error("a kind without a status");
}

std::vector<Case> parse_cases(const std::string& text) {
    std::vector<Case> cases;
    int number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // Blank and comment lines are counted too, so the number matches the line in the file.
        ++number;
        const std::size_t first = line.find_first_not_of(" \t");
        // A # opens a comment only as the first character after blanks; further along it is part
        // of a token.
        if (first == std::string_view::npos || line[first] == '#') {
            continue;
        }
        try {
            Case c = case_of(tokens_of(line));
            c.line = number;
            cases.push_back(std::move(c));
        } catch (const std::exception& error) {
            // Catches std::exception so that the errors stoi throws also come out as a
            // runtime_error with the line number.
            throw std::runtime_error("line " + std::to_string(number) + ": " + error.what());
        }
    }
    return cases;
}

std::string read_file(const std::string& path) {
    // Binary mode keeps line feeds untranslated on Windows, where text mode would change the bytes
    // being compared.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(file), {}};
}

std::string printable(const std::string& text, std::size_t limit) {
    // Cuts before making the text printable, so the limit counts raw bytes and the result can be
    // longer than it.
    const std::string shown = test_support::printable(std::string_view(text).substr(0, limit));
    return text.size() > limit ? shown + "..." : shown;
}

} // namespace pwmill::cases
