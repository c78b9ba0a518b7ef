/*
 * Checks that clearing zeroes a whole object or just the range given, and that an empty range
 * changes nothing.
 */
#include "pwmill/secret_guard/secret_guard.hpp"

#include <gtest/gtest.h>

#include <array>

namespace pwmill {
namespace {

TEST(SecureClear, ZeroesTheWholeObject) {
    std::array<unsigned char, 100> secret;
    // A nonzero fill, so a byte left uncleared shows.
    secret.fill(0xa5);
    secure_clear_object(secret);
    for (unsigned char b : secret) {
        EXPECT_EQ(b, 0);
    }
}

TEST(SecureClear, ClearsOnlyTheGivenRange) {
    std::array<unsigned char, 8> bytes;
    bytes.fill(0x33);
    // Clears indexes 2 to 4; the bytes on both sides must survive.
    secure_clear(bytes.data() + 2, 3);
    EXPECT_EQ(bytes, (std::array<unsigned char, 8>{0x33, 0x33, 0, 0, 0, 0x33, 0x33, 0x33}));
}

TEST(SecureClear, AcceptsEmptyRanges) {
    secure_clear(nullptr, 0);
    unsigned char one = 7;
    secure_clear(&one, 0);
    EXPECT_EQ(one, 7);
}

} // namespace
} // namespace pwmill
