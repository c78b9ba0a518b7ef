#include "pwmill/bcrypt/base64.hpp"

#include <array>

namespace pwmill::bcrypt {

namespace {

constexpr char alphabet[] = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

constexpr std::array<signed char, 256> make_reverse() {
    std::array<signed char, 256> table{};
    for (auto& entry : table) {
        entry = -1;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    }
    return table;
}

constexpr std::array<signed char, 256> reverse = make_reverse();

} // namespace

void base64_encode(std::span<const unsigned char> input, std::span<char> output) {
    // Bits go out most significant first, 6 at a time; a partial last group is filled with zeros.
    std::size_t out = 0;
    unsigned buffer = 0;
    int bits = 0;
    for (unsigned char byte : input) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            output[out++] = alphabet[(buffer >> bits) & 0x3f];
        }
    }
    if (bits > 0) {
        output[out++] = alphabet[(buffer << (6 - bits)) & 0x3f];
    }
}

bool base64_decode(std::span<const char> input, std::span<unsigned char> output) {
    if (input.size() != encoded_size(output.size())) {
        return false;
    }
    std::size_t out = 0;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : input) {
        // NOLINTNEXTLINE(bugprone-signed-char-misuse): -1 marks a character outside the alphabet
        const int value = reverse[static_cast<unsigned char>(c)];
        if (value < 0) {
            return false;
        }
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            output[out++] = static_cast<unsigned char>(buffer >> bits);
        }
        buffer &= (1u << bits) - 1; // keep only the bits not yet written
    }
    // What is left over is padding and must be zero.
    return buffer == 0;
}

} // namespace pwmill::bcrypt
