// A console shows characters, not bytes: whatever code page it is set to, text written to it as
// UTF-16 (utf16.hpp) comes out right, while pipes and files keep the exact UTF-8 bytes. This pure
// function builds and is tested everywhere.
#pragma once

#include <cstddef>
#include <string_view>

namespace pwmill::platform {

// How many units of `text` to write at once so that no call ends between the two halves of a
// surrogate pair: at most `limit` (at least 2), and all of a shorter text.
std::size_t console_piece(std::u16string_view text, std::size_t limit);

} // namespace pwmill::platform
