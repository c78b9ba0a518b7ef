#include "pwmill/platform/console_text.hpp"

namespace pwmill::platform {
namespace {

constexpr char16_t replacement_character = 0xfffd;

// The code point of the valid sequence at the start of `text` and its length, or a length of 0.
struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;
};

Decoded decode_one(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t minimum = 0;
    char32_t value = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, minimum = 0x80, value = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, minimum = 0x800, value = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, minimum = 0x10000, value = lead & 0x07u;
    } else {
        return {};
    }
    if (text.size() < length) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0u) != 0x80u) {
            return {};
        }
        value = (value << 6) | (byte(i) & 0x3fu);
    }
    const bool surrogate = value >= 0xd800 && value <= 0xdfff;
    if (value < minimum || value > 0x10ffff || surrogate) {
        return {};
    }
    return {value, length};
}

} // namespace

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Decoded decoded = decode_one(text);
        if (decoded.length == 0) {
            out.push_back(replacement_character);
            text.remove_prefix(1);
            continue;
        }
        if (decoded.code_point >= 0x10000) {
            const char32_t offset = decoded.code_point - 0x10000;
            out.push_back(static_cast<char16_t>(0xd800 + (offset >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + (offset & 0x3ff)));
        } else {
            out.push_back(static_cast<char16_t>(decoded.code_point));
        }
        text.remove_prefix(decoded.length);
    }
    return out;
}

std::size_t console_piece(std::u16string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    const char16_t last = text[limit - 1];
    const bool splits_a_pair = last >= 0xd800 && last <= 0xdbff;
    return splits_a_pair ? limit - 1 : limit;
}

} // namespace pwmill::platform
