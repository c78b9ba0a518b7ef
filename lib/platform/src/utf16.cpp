/*
 * Converts UTF-16 to UTF-8 in two passes: the first adds up the encoded length, the second writes
 * the bytes. Both passes decode through each_code_point, so pairs and stray surrogates come out
 * alike in each. utf8_length and append_utf8 must switch lengths at the same limits, or the
 * reserved size no longer matches what is written.
 */
#include "pwmill/platform/utf16.hpp"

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

// Calls `each(code_point)` for every character of `text`, an unpaired surrogate as U+FFFD.
template <typename Each> void each_code_point(std::u16string_view text, Each each) {
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char16_t unit = text[index];
        if (is_high_surrogate(unit) && index + 1 < text.size() &&
            is_low_surrogate(text[index + 1])) {
            // For 0xD83D 0xDE00, high is 0x3D and low is 0x200, which gives 0x1F600.
            const char32_t high = unit - 0xd800;
            const char32_t low = text[index + 1] - 0xdc00;
            each(0x10000 + ((high << 10) | low));
            // Steps over the low half, which would otherwise be reported again as unpaired.
            ++index;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            each(replacement_character);
        } else {
            each(unit);
        }
    }
}

std::size_t utf8_length(char32_t code_point) {
    return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
}

void append_utf8(std::string& out, char32_t code_point) {
    auto byte = [&out](std::uint32_t value) { out.push_back(static_cast<char>(value)); };
    if (code_point < 0x80) {
        byte(code_point);
    } else if (code_point < 0x800) {
        // U+00E9 becomes 0xC3 0xA9: the top bits go in the lead byte, the low six in the next.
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

} // namespace

void append_utf16_as_utf8(std::string& out, std::u16string_view text) {
    // Counts from what out already holds, because reserve takes a total capacity. The appends then
    // never reallocate, so no partial copy of the new text stays behind in a freed buffer.
    std::size_t length = out.size();
    each_code_point(text, [&length](char32_t code_point) { length += utf8_length(code_point); });
    out.reserve(length);
    each_code_point(text, [&out](char32_t code_point) { append_utf8(out, code_point); });
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    append_utf16_as_utf8(out, text);
    return out;
}

} // namespace pwmill::platform
