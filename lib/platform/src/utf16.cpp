#include "pwmill/platform/utf16.hpp"

#include "pwmill/text/utf8.hpp"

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

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const pwmill::text::Utf8Sequence decoded = pwmill::text::decode_utf8(text);
        const char32_t code_point =
            decoded.length != 0 ? decoded.code_point : replacement_character;
        text.remove_prefix(decoded.length != 0 ? decoded.length : 1);
        if (code_point >= 0x10000) {
            const char32_t offset = code_point - 0x10000;
            out.push_back(static_cast<char16_t>(0xd800 + (offset >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + (offset & 0x3ff)));
        } else {
            out.push_back(static_cast<char16_t>(code_point));
        }
    }
    return out;
}

} // namespace pwmill::platform
