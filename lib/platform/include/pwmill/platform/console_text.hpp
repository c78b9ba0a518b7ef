// A console shows characters, not bytes: whatever code page it is set to, text written to it as
// UTF-16 comes out right, while pipes and files keep the exact UTF-8 bytes. The conversion works
// a piece at a time into a buffer the caller holds, so that writing to a console allocates
// nothing: the out-of-memory line goes out that way too. A pure function, built and tested
// everywhere.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace pwmill::platform {

struct ConsolePiece {
    std::size_t bytes_read;    // of the UTF-8 text, always whole sequences
    std::size_t units_written; // into the buffer, never half of a surrogate pair
};

// Converts the start of `text` to UTF-16, as many whole characters as `buffer` holds (it must
// hold two units at least, so that every character fits). A byte that does not start a valid
// sequence (overlong forms, surrogates and values past U+10FFFF included, and a sequence cut
// short by the end of the text) becomes one U+FFFD, and the conversion goes on with the next
// byte. Converting the rest of the text piece by piece gives the same units as one piece would.
ConsolePiece utf8_to_utf16_piece(std::string_view text, std::span<char16_t> buffer) noexcept;

} // namespace pwmill::platform
