// Strict UTF-8, one sequence at a time: the one decoder of the tool, behind the quoting of
// messages and the conversion to UTF-16 for Windows.
#pragma once

#include <cstddef>
#include <string_view>

namespace pwmill::text {

struct Utf8Sequence {
    char32_t code_point = 0;
    std::size_t length = 0; // 0 when no valid sequence starts the text
};

// The sequence at the start of `text` (which must not be empty). Truncated sequences, overlong
// forms, surrogates and values above U+10FFFF are not valid: the caller decides what the first
// byte becomes, and goes on with the next one, so one bad byte never hides what follows it.
constexpr Utf8Sequence decode_utf8(std::string_view text) noexcept {
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t smallest = 0; // anything below fits a shorter sequence
    char32_t value = 0;
    if (lead >= 0xc0 && lead <= 0xdf) {
        length = 2, smallest = 0x80, value = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, smallest = 0x800, value = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf7) {
        length = 4, smallest = 0x10000, value = lead & 0x07u;
    } else {
        return {};
    }
    if (text.size() < length) {
        return {};
    }
    for (std::size_t index = 1; index < length; ++index) {
        if ((byte(index) & 0xc0u) != 0x80u) {
            return {};
        }
        value = (value << 6) | (byte(index) & 0x3fu);
    }
    const bool surrogate = value >= 0xd800 && value <= 0xdfff;
    if (value < smallest || value > 0x10ffff || surrogate) {
        return {};
    }
    return {value, length};
}

static_assert(decode_utf8("\xc3\xa9").code_point == 0xe9);
static_assert(decode_utf8("\xc0\x80").length == 0);         // overlong
static_assert(decode_utf8("\xed\xa0\x80").length == 0);     // surrogate
static_assert(decode_utf8("\xf4\x90\x80\x80").length == 0); // past U+10FFFF

} // namespace pwmill::text
