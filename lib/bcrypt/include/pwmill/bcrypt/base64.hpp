// bcrypt's own base-64: alphabet "./A-Za-z0-9", no fill characters.
#pragma once

#include <cstddef>
#include <span>

namespace pwmill::bcrypt {

// Number of characters that encode `byte_count` bytes.
constexpr std::size_t encoded_size(std::size_t byte_count) {
    return (byte_count * 8 + 5) / 6;
}

// Writes exactly encoded_size(input.size()) characters; unused low bits of the last one are zero.
void base64_encode(std::span<const unsigned char> input, std::span<char> output);

// Decodes exactly output.size() bytes from encoded_size(output.size()) characters.
// Returns false on a character outside the alphabet or non-zero padding bits.
bool base64_decode(std::span<const char> input, std::span<unsigned char> output);

} // namespace pwmill::bcrypt
