// Windows hands a program its command line as one UTF-16 text; these pure functions turn it into
// the UTF-8 argument list the rest of the tool works on. They build and are tested everywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pwmill::platform {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// Splits a command line (already UTF-8) into arguments, the program name first, by the rules of
// the Microsoft C runtime: blanks and tabs separate outside quotes; 2n backslashes before a quote
// give n and the quote toggles quoting, 2n+1 give n and a literal quote; other backslashes are
// literal; inside quotes, two quotes in a row give one literal quote and close the quoted part.
// A blank command line (only spaces and tabs) gives an empty list. An empty one also does here;
// the caller replaces that case with a list holding only the program's own path.
std::vector<std::string> split_command_line(std::string_view command_line);

} // namespace pwmill::platform
