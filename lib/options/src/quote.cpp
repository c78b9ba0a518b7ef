// Quotes text for messages: decodes strict UTF-8 left to right and escapes whatever a reader
// could not see or could misread. A byte that does not begin a valid sequence is escaped alone,
// so one bad byte never hides the good characters after it.
#include "pwmill/options/quote.hpp"

#include "pwmill/text/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace pwmill::options {
namespace {

void append_hex(std::string& out, char prefix, std::uint32_t value, int digits) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    out += '\\';
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out += hex_digits[(value >> shift) & 0xf];
    }
}

bool is_control(char32_t code_point) {
    return code_point < 0x20 || code_point == 0x7f;
}

void append_escaped(std::string& out, char32_t code_point, std::string_view encoded) {
    static constexpr char control_letters[] = "abtnvfr"; // for the codes 7 to 13
    if (code_point == '"' || code_point == '\\') {
        out += '\\';
        out += static_cast<char>(code_point);
    } else if (code_point >= 7 && code_point <= 13) {
        out += '\\';
        out += control_letters[code_point - 7];
    } else if (is_control(code_point)) {
        append_hex(out, 'x', code_point, 2);
    } else if (is_printable(code_point)) {
        out += encoded;
    } else if (code_point <= 0xffff) {
        append_hex(out, 'u', code_point, 4);
    } else {
        append_hex(out, 'U', code_point, 8);
    }
}

} // namespace

std::string quote(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        if (const pwmill::text::Utf8Sequence decoded = pwmill::text::decode_utf8(text);
            decoded.length != 0) {
            append_escaped(out, decoded.code_point, text.substr(0, decoded.length));
            text.remove_prefix(decoded.length);
        } else {
            append_hex(out, 'x', static_cast<unsigned char>(text[0]), 2);
            text.remove_prefix(1);
        }
    }
    out += '"';
    return out;
}

} // namespace pwmill::options
