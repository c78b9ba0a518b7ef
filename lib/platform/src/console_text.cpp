#include "pwmill/platform/console_text.hpp"

#include "pwmill/text/utf8.hpp"

namespace pwmill::platform {

ConsolePiece utf8_to_utf16_piece(std::string_view text, std::span<char16_t> buffer) noexcept {
    constexpr char32_t replacement_character = 0xfffd;
    ConsolePiece piece{0, 0};
    // Each sequence is decoded from the whole rest of the text, so none is cut by the end of a
    // piece; a character is written only when all of its units fit.
    while (piece.bytes_read < text.size()) {
        const pwmill::text::Utf8Sequence decoded =
            pwmill::text::decode_utf8(text.substr(piece.bytes_read));
        const char32_t code_point =
            decoded.length != 0 ? decoded.code_point : replacement_character;
        const std::size_t units = code_point >= 0x10000 ? 2 : 1;
        if (buffer.size() - piece.units_written < units) {
            break;
        }
        if (units == 2) {
            const char32_t offset = code_point - 0x10000;
            buffer[piece.units_written++] = static_cast<char16_t>(0xd800 + (offset >> 10));
            buffer[piece.units_written++] = static_cast<char16_t>(0xdc00 + (offset & 0x3ff));
        } else {
            buffer[piece.units_written++] = static_cast<char16_t>(code_point);
        }
        piece.bytes_read += decoded.length != 0 ? decoded.length : 1;
    }
    return piece;
}

} // namespace pwmill::platform
