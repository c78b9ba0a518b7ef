// The Windows command line as the Microsoft C runtime reads it, on plain strings so that every
// platform builds and tests it. One reading serves both the split and the blanking of an argument
// in place, so the two can never disagree on where an argument ends.
#include "pwmill/platform/split_command_line.hpp"

#include "pwmill/secret_guard/secret_guard.hpp"

namespace pwmill::platform {
namespace {

template <typename Char> bool is_blank(Char c) {
    return c == Char{' '} || c == Char{'\t'};
}

// Reads `line` once: `text(c, count)` receives each piece of an argument's text as it is read,
// `end(extent)` closes the argument that stood at `extent`.
template <typename Char, typename Text, typename End>
void read_command_line(std::basic_string_view<Char> line, Text text, End end) {
    constexpr Char backslash{'\\'};
    constexpr Char quote{'"'};
    std::size_t begin = 0;
    // An argument exists once any of its characters, quotes included, has been read: `""` is one.
    bool in_argument = false;
    bool in_quotes = false;

    std::size_t index = 0;
    while (index < line.size()) {
        const Char c = line[index];
        if (!in_quotes && is_blank(c)) {
            if (in_argument) {
                end(ArgumentExtent{begin, index});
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
        end(ArgumentExtent{begin, line.size()});
    }
}

template <typename Char>
std::vector<ArgumentExtent> locate(std::basic_string_view<Char> command_line) {
    std::vector<ArgumentExtent> extents;
    read_command_line(
        command_line, [](Char, std::size_t) {},
        [&extents](ArgumentExtent extent) { extents.push_back(extent); });
    return extents;
}

} // namespace

std::vector<std::string> split_command_line(std::string_view command_line) {
    // The arguments hold a password, so no buffer may be freed or outgrown with a copy in it.
    // Every argument takes a character and a separator at least, so the list never grows past
    // this and never moves its strings.
    std::vector<std::string> arguments;
    arguments.reserve(command_line.size() / 2 + 1);
    // One buffer for the argument being read, large enough for any of them; each finished one is
    // copied out at its own size, and the buffer is cleared at the end.
    std::string current;
    current.reserve(command_line.size());
    read_command_line(
        command_line, [&current](char c, std::size_t count) { current.append(count, c); },
        [&](ArgumentExtent) {
            arguments.emplace_back(current);
            current.clear();
        });
    // The whole buffer, past the last argument's end too.
    current.resize(current.capacity());
    secure_clear(current.data(), current.size());
    return arguments;
}

std::vector<ArgumentExtent> locate_arguments(std::string_view command_line) {
    return locate(command_line);
}

std::vector<ArgumentExtent> locate_arguments(std::wstring_view command_line) {
    return locate(command_line);
}

} // namespace pwmill::platform
