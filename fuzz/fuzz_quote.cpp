// quote() on arbitrary bytes: an independent reader gets the original bytes back, the quoted form
// is valid UTF-8 without raw control characters, and each character took the form it should.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pwmill/options/quote.hpp"
#include "unquote.hpp"
#include "utf8.hpp"

namespace {

using pwmill::fuzz::PieceKind;
using pwmill::fuzz::read_utf8;

// The view need not end in a zero byte, hence the explicit length. The byte count is printed as
// well because %.*s stops early at a zero byte inside the text.
[[noreturn]] void fail(const char* what, std::string_view quoted) {
    std::fprintf(stderr, "quote invariant broken: %s\nquoted form (%zu bytes): %.*s\n", what,
                 quoted.size(), static_cast<int>(quoted.size()), quoted.data());
    std::abort();
}

// Returns just when the condition holds, so callers may dereference an optional on the line after
// checking it.
void check(bool condition, const char* what, std::string_view quoted) {
    if (!condition) {
        fail(what, quoted);
    }
}

bool is_control(std::uint32_t code) {
    return code < 0x20 || code == 0x7f;
}

void check_ascii_printability() {
    for (char32_t code = 0; code < 0x80; ++code) {
        // Equality is the failure here, since for ASCII the two answers must be opposites. A space
        // (0x20) is not a control, so is_printable must say true; 0x7f is one, so it must say
        // false.
        if (pwmill::options::is_printable(code) == is_control(code)) {
            fail("ASCII printability: printable means 32..126", "");
        }
    }
}

void check_valid_utf8_without_controls(std::string_view quoted) {
    for (std::size_t at = 0; at < quoted.size();) {
        const auto code_point = read_utf8(quoted, at);
        check(code_point.has_value(), "the quoted form is not valid UTF-8", quoted);
        check(!is_control(code_point->value), "a raw control character in the quoted form", quoted);
        // Moves on by whole sequences, so each read starts at a lead byte.
        at += code_point->length;
    }
}

// Each piece must be the one form quote() promises for what it stands for.
void check_forms(std::string_view input, const pwmill::fuzz::Unquoted& unquoted,
                 std::string_view quoted) {
    for (const pwmill::fuzz::Piece& piece : unquoted.pieces) {
        // The offset is a position in the unquoted text, and it fits input because the caller has
        // already checked that the two are equal.
        const auto here = read_utf8(input, piece.offset);
        switch (piece.kind) {
        case PieceKind::raw: {
            const auto byte = static_cast<unsigned char>(input[piece.offset]);
            // The reader makes one raw piece per byte, so a raw two-byte character such as 0xc3
            // 0xa9 arrives as two pieces. A stray continuation byte left raw would already have
            // failed the UTF-8 check.
            if ((byte & 0xc0) == 0x80) {
                break; // a continuation byte, judged with its lead byte
            }
            check(here.has_value(), "a raw byte that begins no valid sequence", quoted);
            check(here->value != '"' && here->value != '\\', "an unescaped quote or backslash",
                  quoted);
            check(pwmill::options::is_printable(here->value), "a raw non-printing character",
                  quoted);
            break;
        }
        case PieceKind::named:
            break; // its letters are the only forms of those seven codes, '"' and '\\'
        case PieceKind::byte:
            if (piece.value < 0x80) {
                // Codes 7 to 13 have named escapes, so \x is right for 0x1b or 0x7f but wrong for
                // a line feed (10) or a letter.
                check(is_control(piece.value) && (piece.value < 7 || piece.value > 13),
                      "\\x for a character with another form", quoted);
            } else {
                // From 0x80 up, \x is meant for bytes that start no well-formed sequence, such as
                // 0xff or a 0xc3 at the very end of the input.
                check(!here.has_value(), "\\x for the start of a valid sequence", quoted);
            }
            break;
        case PieceKind::short_point:
        case PieceKind::long_point:
            check(piece.value >= 0x80, "\\u or \\U for an ASCII code", quoted);
            check(!pwmill::options::is_printable(piece.value),
                  "\\u or \\U for a printable character", quoted);
            // Comparing the two truths checks both directions at once: 0xffff must use the short
            // form and 0x10000 the long one.
            check((piece.kind == PieceKind::short_point) == (piece.value <= 0xffff),
                  "\\U below U+10000 or \\u above U+FFFF", quoted);
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The ASCII table does not depend on the input, so a static initialiser runs this check once
    // per process.
    static const bool ascii_checked = (check_ascii_printability(), true);
    (void)ascii_checked;

    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string quoted = pwmill::options::quote(input);

    // The size test rules out a single quote mark, which would be front and back at the same time.
    check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"',
          "not wrapped in quote marks", quoted);
    check_valid_utf8_without_controls(quoted);
    const auto unquoted = pwmill::fuzz::unquote(quoted);
    check(unquoted.has_value(), "the reader rejects the quoted form", quoted);
    // The reader stops at the first unescaped quote mark. For "a"b" it consumes 3 of the 5 bytes,
    // which exposes the inner one.
    check(unquoted->consumed == quoted.size(), "a quote mark left unescaped inside", quoted);
    check(unquoted->text == input, "reading back does not give the original bytes", quoted);
    check_forms(input, *unquoted, quoted);
    return 0;
}
