// Windows hands a program its command line as one text; these pure functions read it by the rules
// of the Microsoft C runtime. They build and are tested everywhere; command_line_windows.cpp is
// the Win32 side that feeds them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pwmill::platform {

// Splits a command line (already UTF-8) into arguments, the program name first, by the rules of
// the Microsoft C runtime: blanks and tabs separate outside quotes; 2n backslashes before a quote
// give n and the quote toggles quoting, 2n+1 give n and a literal quote; other backslashes are
// literal; inside quotes, two quotes in a row give one literal quote and close the quoted part.
// A blank command line (only spaces and tabs) gives an empty list. An empty one also does here;
// the caller replaces that case with a list holding only the program's own path.
std::vector<std::string> split_command_line(std::string_view command_line);

// Where one argument stood in the command line, in code units: [begin, end), its quotes and
// backslashes included. Everything outside the extents of a line is blanks.
struct ArgumentExtent {
    std::size_t begin;
    std::size_t end;

    bool operator==(const ArgumentExtent&) const = default;
};

// The same reading as split_command_line, reporting where each argument came from instead of its
// text, so that a caller can blank one argument in place. The wide form reads the line Windows
// keeps, without converting it.
std::vector<ArgumentExtent> locate_arguments(std::string_view command_line);
std::vector<ArgumentExtent> locate_arguments(std::wstring_view command_line);

} // namespace pwmill::platform
