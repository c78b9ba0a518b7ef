// Windows speaks UTF-16; the rest of the tool works on UTF-8. A pure function, built and tested
// everywhere.
#pragma once

#include <string>
#include <string_view>

namespace pwmill::platform {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// UTF-8 to UTF-16, as a console should show it. A byte that does not start a valid sequence
// (overlong forms, surrogates and values past U+10FFFF included) becomes one U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

} // namespace pwmill::platform
