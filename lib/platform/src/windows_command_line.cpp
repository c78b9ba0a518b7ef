// The Windows command line as the Microsoft C runtime reads it, on plain strings so that every
// platform builds and tests it.
#include "pwmill/platform/windows_command_line.hpp"

#include <cstddef>
#include <cstdint>

namespace pwmill::platform {
namespace {

constexpr char32_t replacement_character = 0xfffd;

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xd800 && unit <= 0xdbff;
}
bool is_low_surrogate(char16_t unit) {
    return unit >= 0xdc00 && unit <= 0xdfff;
}

void append_utf8(std::string& out, char32_t code_point) {
    auto byte = [&out](std::uint32_t value) { out.push_back(static_cast<char>(value)); };
    if (code_point < 0x80) {
        byte(code_point);
    } else if (code_point < 0x800) {
        byte(0xc0 | (code_point >> 6));
        byte(0x80 | (code_point & 0x3f));
    } else if (code_point < 0x10000) {
        byte(0xe0 | (code_point >> 12));
        byte(0x80 | ((code_point >> 6) & 0x3f));
        byte(0x80 | (code_point & 0x3f));
    } else {
        byte(0xf0 | (code_point >> 18));
        byte(0x80 | ((code_point >> 12) & 0x3f));
        byte(0x80 | ((code_point >> 6) & 0x3f));
        byte(0x80 | (code_point & 0x3f));
    }
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char16_t unit = text[index];
        if (is_high_surrogate(unit) && index + 1 < text.size() &&
            is_low_surrogate(text[index + 1])) {
            const char32_t high = unit - 0xd800;
            const char32_t low = text[index + 1] - 0xdc00;
            append_utf8(out, 0x10000 + ((high << 10) | low));
            ++index;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            append_utf8(out, replacement_character);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

namespace {

// Overwrites the whole buffer with stores the optimiser may not drop.
void clear_buffer(std::string& buffer) {
    buffer.resize(buffer.capacity());
    volatile char* bytes = buffer.data();
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        bytes[i] = 0;
    }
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
    // An argument exists once any of its characters, quotes included, has been read: `""` is one.
    bool in_argument = false;
    bool in_quotes = false;

    std::size_t index = 0;
    while (index < command_line.size()) {
        const char c = command_line[index];
        if (!in_quotes && is_blank(c)) {
            if (in_argument) {
                arguments.emplace_back(current);
                current.clear();
                in_argument = false;
            }
            ++index;
            continue;
        }
        in_argument = true;

        if (c == '\\') {
            std::size_t run_end = index;
            while (run_end < command_line.size() && command_line[run_end] == '\\') {
                ++run_end;
            }
            const std::size_t run = run_end - index;
            if (run_end < command_line.size() && command_line[run_end] == '"') {
                current.append(run / 2, '\\');
                if (run % 2 == 1) {
                    current.push_back('"');
                    index = run_end + 1;
                } else {
                    index = run_end; // the quote opens or closes quoting on the next turn
                }
            } else {
                current.append(run, '\\');
                index = run_end;
            }
        } else if (c == '"') {
            if (in_quotes && index + 1 < command_line.size() && command_line[index + 1] == '"') {
                current.push_back('"');
                in_quotes = false;
                index += 2;
            } else {
                in_quotes = !in_quotes;
                ++index;
            }
        } else {
            current.push_back(c);
            ++index;
        }
    }
    if (in_argument) {
        arguments.emplace_back(current);
    }
    clear_buffer(current);
    return arguments;
}

} // namespace pwmill::platform
