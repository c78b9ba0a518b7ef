// Reads back what pwmill::options::quote writes, written apart from it so that the fuzz targets
// can check the quoting against an independent reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pwmill::fuzz {

// How one piece of the quoted text stood for its bytes.
enum class PieceKind {
    raw,         // copied as it stands
    named,       // \" \\ \a \b \t \n \v \f \r
    byte,        // \xhh: one raw byte
    short_point, // \uhhhh: a code point, encoded as UTF-8
    long_point,  // \Uhhhhhhhh: a code point, encoded as UTF-8
};

struct Piece {
    PieceKind kind;
    std::uint32_t value; // the byte or code point an escape names; the raw byte otherwise
    std::size_t offset;  // where its bytes start in the unquoted text
};

struct Unquoted {
    std::string text;
    std::size_t consumed = 0; // bytes of the quoted form, both quote marks included
    std::vector<Piece> pieces;
};

inline void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xc0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3f));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xe0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code_point & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code_point & 0x3f));
    }
}

// Lower-case hexadecimal only: that is the one form quote() writes.
inline std::optional<std::uint32_t> read_hex(std::string_view text, std::size_t at, int digits) {
    if (text.size() < at + static_cast<std::size_t>(digits)) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < digits; ++i) {
        const char c = text[at + static_cast<std::size_t>(i)];
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return value;
}

// Reads one double-quoted string at the start of `text`, up to its closing quote mark.
// Returns nothing on a missing quote mark, an unknown escape or a bad code point.
inline std::optional<Unquoted> unquote(std::string_view text) {
    if (text.empty() || text[0] != '"') {
        return std::nullopt;
    }
    Unquoted result;
    std::size_t at = 1;
    while (at < text.size()) {
        const char c = text[at];
        const std::size_t offset = result.text.size();
        if (c == '"') {
            result.consumed = at + 1;
            return result;
        }
        if (c != '\\') {
            result.text += c;
            result.pieces.push_back({PieceKind::raw, static_cast<unsigned char>(c), offset});
            ++at;
            continue;
        }
        if (at + 1 >= text.size()) {
            return std::nullopt;
        }
        const char letter = text[at + 1];
        at += 2;
        constexpr std::string_view named_letters = "\"\\abtnvfr";
        constexpr std::string_view named_values = "\"\\\a\b\t\n\v\f\r";
        if (const std::size_t named = named_letters.find(letter); named != std::string_view::npos) {
            result.text += named_values[named];
            result.pieces.push_back(
                {PieceKind::named, static_cast<unsigned char>(named_values[named]), offset});
            continue;
        }
        const int digits = letter == 'x' ? 2 : letter == 'u' ? 4 : letter == 'U' ? 8 : 0;
        if (digits == 0) {
            return std::nullopt;
        }
        const std::optional<std::uint32_t> value = read_hex(text, at, digits);
        if (!value) {
            return std::nullopt;
        }
        at += static_cast<std::size_t>(digits);
        if (letter == 'x') {
            result.text += static_cast<char>(*value);
            result.pieces.push_back({PieceKind::byte, *value, offset});
            continue;
        }
        if (*value > 0x10ffff || (*value >= 0xd800 && *value <= 0xdfff)) {
            return std::nullopt;
        }
        append_utf8(result.text, *value);
        result.pieces.push_back(
            {letter == 'u' ? PieceKind::short_point : PieceKind::long_point, *value, offset});
    }
    return std::nullopt;
}

} // namespace pwmill::fuzz
