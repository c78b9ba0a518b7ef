// Quotes text for messages: decodes strict UTF-8 left to right and escapes whatever a reader
// could not see or could misread. A byte that does not begin a valid sequence is escaped alone,
// so one bad byte never hides the good characters after it.
#include "pwmill/options/quote.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pwmill::options {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

bool is_continuation(unsigned char byte) {
    return (byte & 0xc0) == 0x80;
}

// The length a lead byte announces for a multi-byte sequence, or 0 if it cannot lead one.
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xc0 && lead <= 0xdf) {
        return 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        return 3;
    } else if (lead >= 0xf0 && lead <= 0xf7) {
        return 4;
    }
    return 0;
}

// Rejects truncated sequences, overlong forms, surrogates and values above U+10FFFF.
std::optional<Decoded> decode(std::string_view text) {
    // The smallest value each length may carry: anything below fits a shorter sequence.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        return Decoded{lead, 1};
    }
    std::size_t length = sequence_length(lead);
    if (length == 0) {
        return std::nullopt;
    }
    char32_t code_point = lead & (0x7f >> length); // the payload bits of the lead byte
    if (text.size() < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (!is_continuation(byte)) {
            return std::nullopt;
        }
        code_point = (code_point << 6) | (byte & 0x3f);
    }
    bool surrogate = code_point >= 0xd800 && code_point <= 0xdfff;
    if (code_point < smallest[length] || surrogate || code_point > 0x10ffff) {
        return std::nullopt;
    }
    return Decoded{code_point, length};
}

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
        if (auto decoded = decode(text)) {
            append_escaped(out, decoded->code_point, text.substr(0, decoded->length));
            text.remove_prefix(decoded->length);
        } else {
            append_hex(out, 'x', static_cast<unsigned char>(text[0]), 2);
            text.remove_prefix(1);
        }
    }
    out += '"';
    return out;
}

} // namespace pwmill::options
