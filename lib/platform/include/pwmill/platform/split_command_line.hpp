// Windows hands a program its command line as one UTF-16 text; these pure functions read it by the
// rules of the Microsoft C runtime. They build and are tested everywhere; command_line_windows.cpp
// is the Win32 side that feeds them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "pwmill/platform/command_line.hpp"

namespace pwmill::platform {

// Splits a command line into arguments, the program name first, by the rules of the Microsoft C
// runtime but one: blanks and tabs at the start of the line are skipped, and the program name is
// the first word after them, where the C runtime reads an empty program name and takes that word
// for the first argument (only another program can start one with such a line). The program name
// ends at the first blank or tab outside quotes; its quotes only group and its backslashes are
// literal. After it, blanks and tabs separate outside quotes; 2n
// backslashes before a quote give n and the quote toggles quoting, 2n+1 give n and a literal
// quote; other backslashes are literal; inside quotes, two quotes in a row give one literal quote
// and close the quoted part. Each argument's text is converted to UTF-8 (an unpaired surrogate
// becomes U+FFFD); its origin is the offset, in UTF-16 units, where its text begins, quotes
// included. Blanking the line from an argument's origin to its end takes that argument and every
// later one out, and leaves the earlier ones as they were. A blank command line (only spaces and
// tabs) gives an empty list. An empty one also does here; the caller replaces that case with a
// list holding only the program's own path.
std::vector<Argument> split_command_line(std::u16string_view command_line);

// Where the arguments after the program name begin, read in place without allocating: the end
// of the program name as split_command_line reads it, or 0 for a line that begins with a blank or
// a tab, where the C runtime reads an empty name and takes everything after it for arguments.
// Blanking from there to the end of the line leaves no argument but the program name by either
// reading. The wide form reads the line Windows keeps, as it stands; the narrow one an ANSI copy
// of it, where in a double-byte code page no trail byte is a quote, a blank or a tab, so the
// rule holds there too.
std::size_t end_of_program_name(std::u16string_view command_line) noexcept;
std::size_t end_of_program_name(std::wstring_view command_line) noexcept;
std::size_t end_of_program_name(std::string_view command_line) noexcept;

} // namespace pwmill::platform
