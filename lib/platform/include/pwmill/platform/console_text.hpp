// A console shows characters, not bytes: whatever code page it is set to, text written to it as
// UTF-16 comes out right, while pipes and files keep the exact UTF-8 bytes. This pure conversion
// builds and is tested everywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pwmill::platform {

// UTF-8 to UTF-16, as a console should show it. A byte that does not start a valid sequence
// (overlong forms, surrogates and values past U+10FFFF included) becomes one U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// How many units of `text` to write at once so that no call ends between the two halves of a
// surrogate pair: at most `limit` (at least 2), and all of a shorter text.
std::size_t console_piece(std::u16string_view text, std::size_t limit);

} // namespace pwmill::platform
