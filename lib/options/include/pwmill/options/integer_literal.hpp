// Integer literals as option values: sign, base prefixes, leading-zero octal, digit underscores.
#pragma once

#include <cstdint>
#include <string_view>

namespace pwmill::options {

enum class LiteralStatus {
    ok,
    parse_error,  // not an integer literal
    out_of_range, // a literal, but outside the signed range
};

struct IntegerLiteral {
    std::int64_t value = 0;
    LiteralStatus status = LiteralStatus::parse_error;
};

// Reads `text` as a signed integer of `bit_width` bits (1 to 63). Nothing is trimmed.
IntegerLiteral parse_integer_literal(std::string_view text, int bit_width);

} // namespace pwmill::options
