/*
 * Checks bcrypt's base64 in both directions: packing bytes into 6-bit characters and reading them
 * back. The local encode sizes its text with encoded_size and lets base64_encode fill it, so the
 * size rule and the encoder are exercised together, and the round trip feeds such text to
 * base64_decode. The decoding tests also pin what must be refused: stray bits after the last byte,
 * foreign characters, and a length that does not fit the destination.
 */
#include "pwmill/bcrypt/base64.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace pwmill::bcrypt {
namespace {

// A character's position is its 6-bit value: '.' is 0, 'A' 2, 'a' 28, '0' 54 and '9' 63. The
// expected texts below follow from this order.
constexpr std::string_view alphabet =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string encode(const std::vector<unsigned char>& bytes) {
    // '?' is not in the alphabet, so a position the encoder failed to write would show in the
    // comparisons.
    std::string text(encoded_size(bytes.size()), '?');
    base64_encode(bytes, text);
    return text;
}

// n bytes take 8n / 6 characters, rounded up and without padding characters: 16 bytes are 128
// bits, so 21 full characters and one more for the last 2 bits.
TEST(Base64, EncodedSizes) {
    EXPECT_EQ(encoded_size(0), 0u);
    EXPECT_EQ(encoded_size(1), 2u);
    EXPECT_EQ(encoded_size(2), 3u);
    EXPECT_EQ(encoded_size(3), 4u);
    EXPECT_EQ(encoded_size(16), 22u);
    EXPECT_EQ(encoded_size(23), 31u);
}

TEST(Base64, UsesBcryptAlphabetMostSignificantBitsFirst) {
    EXPECT_EQ(encode({0x00, 0x00, 0x00}), "....");
    EXPECT_EQ(encode({0xff, 0xff, 0xff}), "9999");
    // 000000 000001 000010 000011 -> indices 0, 1, 2, 3.
    EXPECT_EQ(encode({0x00, 0x10, 0x83}), "./AB");
    std::vector<unsigned char> all;
    // Every 6-bit value once, packed: 64 values * 6 bits = 48 bytes.
    unsigned long long buffer = 0;
    // Counts the bits not yet moved to `all`. Older bits stay in the buffer above them, and the
    // cast to unsigned char drops those.
    int bits = 0;
    for (unsigned v = 0; v < 64; ++v) {
        buffer = (buffer << 6) | v;
        bits += 6;
        while (bits >= 8) {
            bits -= 8;
            all.push_back(static_cast<unsigned char>(buffer >> bits));
        }
    }
    EXPECT_EQ(encode(all), alphabet);
}

TEST(Base64, UnusedLowBitsOfLastCharacterAreZero) {
    EXPECT_EQ(encode({0xff}), "9u");        // 111111 11|0000
    EXPECT_EQ(encode({0xff, 0xff}), "996"); // 111111 111111 1111|00
    // 128 one bits fill 21 characters; the last holds 11|0000 = 48, which is 'u'.
    std::array<unsigned char, 16> salt;
    salt.fill(0xff);
    std::string text(22, '?');
    base64_encode(salt, text);
    EXPECT_EQ(text, "999999999999999999999u");
}

TEST(Base64, KnownSaltDecodes) {
    // The salt of the OpenBSD vector "$2a$05$CCCCCCCCCCCCCCCCCCCCC.": 'C' is 4 = 000100.
    std::array<unsigned char, 16> salt{};
    ASSERT_TRUE(base64_decode(std::string_view("CCCCCCCCCCCCCCCCCCCCC."), salt));
    // Four 'C's are 000100 four times, which regroups to 0x10 0x41 0x04. 16 bytes are five such
    // groups and one byte, hence the bounds checks for i = 15.
    for (std::size_t i = 0; i < salt.size(); i += 3) {
        EXPECT_EQ(salt[i], 0x10);
        if (i + 1 < salt.size()) {
            EXPECT_EQ(salt[i + 1], 0x41);
        }
        if (i + 2 < salt.size()) {
            EXPECT_EQ(salt[i + 2], 0x04);
        }
    }
}

TEST(Base64, RoundTripsEveryLength) {
    std::mt19937 random(12345);
    for (std::size_t size = 0; size <= 64; ++size) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<unsigned char> bytes(size);
            for (auto& b : bytes) {
                b = static_cast<unsigned char>(random());
            }
            const std::string text = encode(bytes);
            ASSERT_EQ(text.size(), encoded_size(size));
            for (char c : text) {
                ASSERT_NE(alphabet.find(c), std::string_view::npos);
            }
            // Prefilled with a value other than zero, so that a byte the decoder skips does not
            // pass for a decoded zero.
            std::vector<unsigned char> back(size, 0xaa);
            ASSERT_TRUE(base64_decode(text, back));
            EXPECT_EQ(back, bytes);
        }
    }
}

TEST(Base64, RejectsNonZeroPaddingBits) {
    std::array<unsigned char, 1> one{};
    EXPECT_TRUE(base64_decode(std::string_view("9u"), one));
    EXPECT_EQ(one[0], 0xff);
    // 'v' is 49 = 11|0001: the same byte as "9u" but with a low bit set. Refusing it leaves one
    // accepted text for a given byte string.
    EXPECT_FALSE(base64_decode(std::string_view("9v"), one));
    EXPECT_FALSE(base64_decode(std::string_view("99"), one));
    std::array<unsigned char, 16> salt{};
    EXPECT_TRUE(base64_decode(std::string_view("......................"), salt));
    EXPECT_FALSE(base64_decode(std::string_view("...................../"), salt));
    EXPECT_TRUE(base64_decode(std::string_view(".....................O"), salt)); // 01|0000
    EXPECT_EQ(salt[15], 0x01); // its top 2 bits are the last 2 bits of byte 15
    EXPECT_FALSE(base64_decode(std::string_view(".....................P"), salt));
}

TEST(Base64, RejectsCharactersOutsideTheAlphabet) {
    std::array<unsigned char, 3> out{};
    EXPECT_TRUE(base64_decode(std::string_view("abcd"), out));
    // The last two are negative where char is signed, so a table lookup by plain char would go
    // wrong on them.
    for (char bad : std::string_view("+=-_ $\x80\xff")) {
        std::string text = "abcd";
        text[1] = bad;
        EXPECT_FALSE(base64_decode(text, out)) << static_cast<int>(bad);
    }
    // The explicit length keeps the zero byte and the 'd' after it in the string.
    const std::string with_nul("ab\0d", 4);
    EXPECT_FALSE(base64_decode(with_nul, out));
}

TEST(Base64, RejectsWrongInputLength) {
    // The destination's size fixes the length: 3 bytes need exactly 4 characters.
    std::array<unsigned char, 3> out{};
    EXPECT_FALSE(base64_decode(std::string_view("abc"), out));
    EXPECT_FALSE(base64_decode(std::string_view("abcde"), out));
    std::array<unsigned char, 0> none{};
    EXPECT_TRUE(base64_decode(std::string_view(""), none));
}

} // namespace
} // namespace pwmill::bcrypt
