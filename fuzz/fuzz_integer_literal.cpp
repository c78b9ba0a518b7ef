// parse_integer_literal against a slow second reading of the same rules, written step by step:
// sign, base prefix, digits left to right (a bad character is a parse error at once, a value
// past the unsigned width is out of range at once), underscores after the whole text, then the
// signed range.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "pwmill/options/integer_literal.hpp"

namespace {

using pwmill::options::IntegerLiteral;
using pwmill::options::LiteralStatus;

IntegerLiteral parse_error() {
    return {0, LiteralStatus::parse_error};
}
IntegerLiteral out_of_range() {
    return {0, LiteralStatus::out_of_range};
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return -1;
}

struct Split {
    unsigned base;
    std::string_view prefix; // "0x", "0B", ... or empty; a lone leading zero stays in the digits
    std::string_view digits;
};

Split split_base(std::string_view body) {
    if (body.size() >= 3 && body[0] == '0') {
        switch (body[1]) {
        case 'b':
        case 'B':
            return {2, body.substr(0, 2), body.substr(2)};
        case 'o':
        case 'O':
            return {8, body.substr(0, 2), body.substr(2)};
        case 'x':
        case 'X':
            return {16, body.substr(0, 2), body.substr(2)};
        default:
            break;
        }
    }
    if (!body.empty() && body[0] == '0') {
        return {8, {}, body};
    }
    return {10, {}, body};
}

// Every underscore needs a digit (or the base prefix) right before it and a digit right after.
// By the time this runs, everything but underscores is a digit of the base.
bool underscores_placed_well(const Split& split) {
    const std::string_view digits = split.digits;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (digits[i] != '_') {
            continue;
        }
        const bool digit_before = i == 0 ? !split.prefix.empty() : digits[i - 1] != '_';
        const bool digit_after = i + 1 < digits.size() && digits[i + 1] != '_';
        if (!digit_before || !digit_after) {
            return false;
        }
    }
    return true;
}

IntegerLiteral reference_parse(std::string_view text, int bit_width) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return parse_error();
    }
    const Split split = split_base(text);
    const std::uint64_t unsigned_largest = (std::uint64_t{1} << bit_width) - 1;
    std::uint64_t value = 0;
    bool saw_underscore = false;
    for (char c : split.digits) {
        if (c == '_') {
            saw_underscore = true;
            continue;
        }
        const int digit = digit_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= split.base) {
            return parse_error();
        }
        // The compiler's checked arithmetic: a wrap past 64 bits is out of range as well.
        if (__builtin_mul_overflow(value, split.base, &value) ||
            __builtin_add_overflow(value, static_cast<unsigned>(digit), &value) ||
            value > unsigned_largest) {
            return out_of_range();
        }
    }
    if (saw_underscore && !underscores_placed_well(split)) {
        return parse_error();
    }
    const std::uint64_t half = std::uint64_t{1} << (bit_width - 1);
    if (negative ? value > half : value >= half) {
        return out_of_range();
    }
    // At most 2^62 here, which an int64_t holds with either sign.
    const auto magnitude = static_cast<std::int64_t>(value);
    return {negative ? -magnitude : magnitude, LiteralStatus::ok};
}

const char* name_of(LiteralStatus status) {
    switch (status) {
    case LiteralStatus::ok:
        return "ok";
    case LiteralStatus::parse_error:
        return "parse error";
    case LiteralStatus::out_of_range:
        return "out of range";
    }
    return "?";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (int bit_width : {1, 8, 16, 32, 63}) {
        const IntegerLiteral expected = reference_parse(text, bit_width);
        const IntegerLiteral actual = pwmill::options::parse_integer_literal(text, bit_width);
        const bool agree = actual.status == expected.status &&
                           (expected.status != LiteralStatus::ok || actual.value == expected.value);
        if (!agree) {
            std::fprintf(stderr,
                         "integer literal disagreement at width %d for \"%.*s\": "
                         "library %s %lld, reference %s %lld\n",
                         bit_width, static_cast<int>(size), text.data(), name_of(actual.status),
                         static_cast<long long>(actual.value), name_of(expected.status),
                         static_cast<long long>(expected.value));
            std::abort();
        }
    }
    return 0;
}
