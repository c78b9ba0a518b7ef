// The Windows command line as the Microsoft C runtime reads it, on plain strings so that every
// platform builds and tests it. One reading serves both the split and the finding of where the
// arguments stand, so the two can never disagree on where an argument begins.
#include "pwmill/platform/split_command_line.hpp"

#include <string>

#include "pwmill/platform/utf16.hpp"
#include "pwmill/secret_guard/secret_guard.hpp"

namespace pwmill::platform {
namespace {

template <typename Char> bool is_blank(Char c) {
    return c == Char{' '} || c == Char{'\t'};
}

// Reads the program name that begins at `index`: its quotes only group, its backslashes are
// literal, and it ends at the first blank or tab outside quotes, where the C runtime ends it (the
// arguments' rules below would read `C:\"Program Files"\x.exe` as two words, and `"C:\dir\" x`
// as one). `text(c, count)` receives its text; returns where it ends.
template <typename Char, typename Text>
std::size_t read_program_name(std::basic_string_view<Char> line, std::size_t index, Text text) {
    bool in_quotes = false;
    for (; index < line.size(); ++index) {
        const Char c = line[index];
        if (c == Char{'"'}) {
            in_quotes = !in_quotes;
        } else if (!in_quotes && is_blank(c)) {
            break;
        } else {
            text(c, 1);
        }
    }
    return index;
}

// Reads `line` once: `text(c, count)` receives each piece of an argument's text as it is read,
// `end(begin, end)` closes the argument whose text stood at [begin, end). The program name comes
// first, by its own rule; the arguments after it by theirs. Allocates nothing of its own.
template <typename Char, typename Text, typename End>
void read_command_line(std::basic_string_view<Char> line, Text text, End end) {
    constexpr Char backslash{'\\'};
    constexpr Char quote{'"'};

    std::size_t index = 0;
    while (index < line.size() && is_blank(line[index])) {
        ++index;
    }
    if (index == line.size()) {
        return;
    }
    const std::size_t name_begin = index;
    index = read_program_name(line, index, text);
    end(name_begin, index);

    std::size_t begin = 0;
    // An argument exists once any of its characters, quotes included, has been read: `""` is one.
    bool in_argument = false;
    bool in_quotes = false;
    while (index < line.size()) {
        const Char c = line[index];
        if (!in_quotes && is_blank(c)) {
            if (in_argument) {
                end(begin, index);
                in_argument = false;
            }
            ++index;
            continue;
        }
        if (!in_argument) {
            begin = index;
            in_argument = true;
        }

        if (c == backslash) {
            std::size_t run_end = index;
            while (run_end < line.size() && line[run_end] == backslash) {
                ++run_end;
            }
            const std::size_t run = run_end - index;
            if (run_end < line.size() && line[run_end] == quote) {
                text(backslash, run / 2);
                if (run % 2 == 1) {
                    text(quote, 1);
                    index = run_end + 1;
                } else {
                    index = run_end; // the quote opens or closes quoting on the next turn
                }
            } else {
                text(backslash, run);
                index = run_end;
            }
        } else if (c == quote) {
            if (in_quotes && index + 1 < line.size() && line[index + 1] == quote) {
                text(quote, 1);
                in_quotes = false;
                index += 2;
            } else {
                in_quotes = !in_quotes;
                ++index;
            }
        } else {
            text(c, 1);
            ++index;
        }
    }
    if (in_argument) {
        end(begin, line.size());
    }
}

template <typename Char> std::size_t first_end(std::basic_string_view<Char> line) noexcept {
    // A line that begins with a blank is read by the C runtime as an empty program name followed
    // by arguments: nothing of it is kept then.
    if (line.empty() || is_blank(line.front())) {
        return 0;
    }
    return read_program_name(line, 0, [](Char, std::size_t) {});
}

} // namespace

std::vector<Argument> split_command_line(std::u16string_view command_line) {
    // The arguments hold a password, so no buffer may be freed or outgrown with a copy in it.
    // Every argument takes a character and a separator at least, so the list never grows past
    // this and never moves its strings.
    std::vector<Argument> arguments;
    arguments.reserve(command_line.size() / 2 + 1);
    // One buffer for the argument being read, large enough for any of them, cleared after each;
    // each finished one is converted into a string of its own, made at its final size.
    std::u16string current;
    current.reserve(command_line.size());
    read_command_line(
        command_line, [&current](char16_t c, std::size_t count) { current.append(count, c); },
        [&](std::size_t begin, std::size_t) {
            Argument& argument = arguments.emplace_back();
            argument.origin = begin;
            append_utf16_as_utf8(argument.text, current);
            secure_clear(current.data(), current.size() * sizeof(char16_t));
            current.clear();
        });
    return arguments;
}

std::size_t end_of_program_name(std::u16string_view command_line) noexcept {
    return first_end(command_line);
}

std::size_t end_of_program_name(std::wstring_view command_line) noexcept {
    return first_end(command_line);
}

std::size_t end_of_program_name(std::string_view command_line) noexcept {
    return first_end(command_line);
}

} // namespace pwmill::platform
