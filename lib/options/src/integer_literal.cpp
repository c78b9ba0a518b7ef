// Reads an integer literal left to right, so that the first fault met decides the reason:
// a misplaced character is a parse error at once, an overflow of the unsigned width is a range
// error at once; underscore placement is judged after the whole text, the signed range last.
#include "pwmill/options/integer_literal.hpp"

#include <cstdint>

namespace pwmill::options {
namespace {

char lower(char c) {
    return static_cast<char>(c | 0x20);
}

bool is_decimal_digit(char c) {
    return c >= '0' && c <= '9';
}

// Single underscores may stand only between two digits, or between a base prefix and a digit.
bool underscores_well_placed(std::string_view digits_with_prefix) {
    std::string_view text = digits_with_prefix;
    bool hexadecimal = false;
    enum class Previous { start, digit, underscore, other } previous = Previous::start;
    if (text.size() >= 2 && text[0] == '0' &&
        (lower(text[1]) == 'b' || lower(text[1]) == 'o' || lower(text[1]) == 'x')) {
        hexadecimal = lower(text[1]) == 'x';
        previous = Previous::digit; // the prefix counts as a digit here
        text.remove_prefix(2);
    }
    for (char c : text) {
        bool digit = is_decimal_digit(c) || (hexadecimal && lower(c) >= 'a' && lower(c) <= 'f');
        if (digit) {
            previous = Previous::digit;
        } else if (c == '_') {
            if (previous != Previous::digit) {
                return false;
            }
            previous = Previous::underscore;
        } else if (previous == Previous::underscore) {
            return false;
        } else {
            previous = Previous::other;
        }
    }
    return previous != Previous::underscore;
}

struct Magnitude {
    std::uint64_t value = 0;
    LiteralStatus status = LiteralStatus::parse_error;
};

// The unsigned part after any sign, limited to `bit_width` bits.
Magnitude parse_magnitude(std::string_view text, int bit_width) {
    if (text.empty()) {
        return {};
    }
    const std::string_view whole = text;
    unsigned base = 10;
    if (text[0] == '0') {
        if (text.size() >= 3 && lower(text[1]) == 'b') {
            base = 2;
            text.remove_prefix(2);
        } else if (text.size() >= 3 && lower(text[1]) == 'o') {
            base = 8;
            text.remove_prefix(2);
        } else if (text.size() >= 3 && lower(text[1]) == 'x') {
            base = 16;
            text.remove_prefix(2);
        } else {
            base = 8;
            text.remove_prefix(1);
        }
    }

    const std::uint64_t largest = (std::uint64_t{1} << bit_width) - 1;
    bool saw_underscore = false;
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit = 0;
        if (c == '_') {
            saw_underscore = true;
            continue;
        }
        if (is_decimal_digit(c)) {
            digit = static_cast<unsigned>(c - '0');
        } else if (lower(c) >= 'a' && lower(c) <= 'z') {
            digit = static_cast<unsigned>(lower(c) - 'a') + 10;
        } else {
            return {};
        }
        if (digit >= base) {
            return {};
        }
        // Compared before multiplying, so the check itself cannot wrap.
        if (digit > largest || value > (largest - digit) / base) {
            return {largest, LiteralStatus::out_of_range};
        }
        value = value * base + digit;
    }
    if (saw_underscore && !underscores_well_placed(whole)) {
        return {};
    }
    return {value, LiteralStatus::ok};
}

} // namespace

IntegerLiteral parse_integer_literal(std::string_view text, int bit_width) {
    if (text.empty()) {
        return {};
    }
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const Magnitude magnitude = parse_magnitude(text, bit_width);
    if (magnitude.status != LiteralStatus::ok) {
        return {0, magnitude.status};
    }
    const std::uint64_t limit = std::uint64_t{1} << (bit_width - 1);
    if (negative) {
        if (magnitude.value > limit) {
            return {0, LiteralStatus::out_of_range};
        }
        return {-static_cast<std::int64_t>(magnitude.value), LiteralStatus::ok};
    }
    if (magnitude.value >= limit) {
        return {0, LiteralStatus::out_of_range};
    }
    return {static_cast<std::int64_t>(magnitude.value), LiteralStatus::ok};
}

} // namespace pwmill::options
