// Double-quoted, escaped rendering of arbitrary bytes, for messages that echo user input.
#pragma once

#include <string>
#include <string_view>

namespace pwmill::options {

// Wraps `text` in double quotes. A double quote or backslash gets a backslash; printable
// characters (letters, marks, numbers, punctuation, symbols, ASCII space) are copied as UTF-8;
// the codes 7-13 become \a \b \t \n \v \f \r; other codes 0-31 and 127, and every byte that does
// not begin a valid UTF-8 sequence, become \xhh; other non-printing characters become \uhhhh, or
// \Uhhhhhhhh above U+FFFF. Hexadecimal digits are lower case.
std::string quote(std::string_view text);

// Whether a Unicode scalar value counts as printable in the sense above.
bool is_printable(char32_t code_point);

} // namespace pwmill::options
