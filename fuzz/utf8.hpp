// A strict UTF-8 reader for the fuzz targets, written apart from the library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pwmill::fuzz {

struct CodePoint {
    std::uint32_t value;
    std::size_t length;
};

// The shortest well-formed sequence at `at`: no overlong forms, no surrogates, nothing above
// U+10FFFF, no stray continuation bytes.
inline std::optional<CodePoint> read_utf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return CodePoint{lead, 1};
    }
    // Per sequence length: the lead byte's marker bits, and the smallest value it may carry.
    struct Form {
        unsigned char mask, marker;
        std::uint32_t smallest;
    };
    constexpr Form forms[] = {{0xe0, 0xc0, 0x80}, {0xf0, 0xe0, 0x800}, {0xf8, 0xf0, 0x10000}};
    std::size_t length = 0;
    std::uint32_t smallest = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if ((lead & forms[i].mask) == forms[i].marker) {
            length = i + 2;
            smallest = forms[i].smallest;
        }
    }
    if (length == 0) {
        return std::nullopt;
    }
    std::uint32_t value = lead & (0x7fu >> length);
    if (text.size() - at < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) {
            return std::nullopt;
        }
        value = value << 6 | (byte(i) & 0x3fu);
    }
    if (value < smallest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        return std::nullopt;
    }
    return CodePoint{value, length};
}

} // namespace pwmill::fuzz
