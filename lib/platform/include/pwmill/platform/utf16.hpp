// Windows speaks UTF-16; the rest of the tool works on UTF-8. A pure function, built and tested
// everywhere.
#pragma once

#include <string>
#include <string_view>

namespace pwmill::platform {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

} // namespace pwmill::platform
