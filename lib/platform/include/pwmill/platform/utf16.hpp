// Windows speaks UTF-16; the rest of the tool works on UTF-8. Pure functions, built and tested
// everywhere.
#pragma once

#include <string>
#include <string_view>

namespace pwmill::platform {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// The same, appended to `out`, which is sized for the whole result before anything is written:
// no copy of the text is left behind in a buffer it outgrew.
void append_utf16_as_utf8(std::string& out, std::u16string_view text);

} // namespace pwmill::platform
