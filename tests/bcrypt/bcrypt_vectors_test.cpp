// Published bcrypt vectors: OpenBSD's and jBCrypt's "$2a$" lines and the 8-bit and long-key lines
// of Openwall's crypt_blowfish test list (in their "$2a$"/"$2y$" form, which is the correct,
// unsigned-byte result). Each is also checked against libxcrypt's "$2b$", so a mistyped vector
// shows up as such rather than as a bug of ours.
#include "bcrypt_text.hpp"
#include "repeat.hpp"

#include <gtest/gtest.h>

#include <crypt.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pwmill::bcrypt {
namespace {

using test_support::repeat;
using testing::bytes_of;
using testing::salt_of;

// The line holds the cost and the salt as well as the hash. The tests take both from it with
// cost_of and salt_of, so an entry states them once.
struct Vector {
    std::string password;
    std::string line;
};

// Built on the first call and kept until the program ends, so the reference stays valid. Some
// literals are split after a hex escape, as in "\xa3" "ab", because the escape would otherwise
// swallow the hex digits that follow. The repeated patterns come to exactly 72 bytes: 36 times 2
// and 24 times 3.
const std::vector<Vector>& vectors() {
    static const std::vector<Vector> list = {
        // OpenBSD regress / jBCrypt.
        {"", "$2a$06$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s."},
        {"a", "$2a$06$m0CrhHm10qJ3lXRY.5zDGO3rS2KdeeWLuGmsfGlMfOxih58VYVfxe"},
        {"abc", "$2a$06$If6bvum7DFjUnE9p2uDeDu0YHzrHM6tf.iqN8.yx.jNN1ILEf7h0i"},
        {"abc", "$2a$08$Ro0CUfOqk6cXEKf3dyaM7OhSCvnwM9s4wIX9JeLapehKK5YdLxKcm"},
        {"abcdefghijklmnopqrstuvwxyz",
         "$2a$06$.rCVZVOThsIa97pEDOxvGuRRgzG64bvtJ0938xuqzv18d3ZpQhstC"},
        {"~!@#$%^&*()      ~!@#$%^&*()PNBFRD",
         "$2a$06$fPIsBO8qRqkjj273rfaOI.HtSV9jLDpTbZn782DC6/t7qT67P6FfO"},
        {"", "$2a$10$k1wbIrmNyFAPwPVPSVa/zecw2BCEnBwVS2GbrmgzxFUOqW9dk4TCW"},
        {"abc", "$2a$10$WvvTPHKwdBJ3uk0Z37EMR.hLA2W6N9AEBhEgrAOljy2Ae5MtaSIUi"},
        {"abcdefghijklmnopqrstuvwxyz",
         "$2a$10$fVH8e28OQRj9tqiDXs1e1uxpsjN0c7II7YPKXua2NAKYvM6iQk7dq"},
        {"~!@#$%^&*()      ~!@#$%^&*()PNBFRD",
         "$2a$10$LgfYWkbzEvQ4JakH7rOvHe0y8pHKF9OaFgwUZ2q7W2FFZmZzJYlfS"},
        // Openwall crypt_blowfish.
        {"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
        {"U*U*", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK"},
        {"U*U*U", "$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a"},
        {"", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy"},
        {"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789chars after 72 "
         "are ignored",
         "$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui"},
        {"\xa3", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.Sa7shbm4.OzKpvFnX1pQLmQW96oUlCq"},
        {"\xff\xff\xa3", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e"},
        {"\xff\xa3"
         "345",
         "$2a$05$/OK.fbVrR/bpIqNJ5ianF.nRht2l/HRhr6zmCp9vYUvvsqynflf9e"},
        {"\xa3"
         "ab",
         "$2a$05$/OK.fbVrR/bpIqNJ5ianF.6IflQkJytoRVc1yuaNtHfiuq.FRlSIS"},
        {repeat("\xaa", 72) + "chars after 72 are ignored as usual",
         "$2a$05$/OK.fbVrR/bpIqNJ5ianF.swQOIzjOiJ9GHEPuhEkvqrUyvWhEMx6"},
        {repeat("\xaa\x55", 36), "$2a$05$/OK.fbVrR/bpIqNJ5ianF.R9xrDjiycxMbQE2bp.vgqlYpW5wx2yy"},
        {repeat("\x55\xaa\xff", 24),
         "$2a$05$/OK.fbVrR/bpIqNJ5ianF.9tQZzcJfm3uj2NvJ/n5xkhpqLrMpWCe"},
    };
    return list;
}

int cost_of(const std::string& line) {
    // Characters 4 and 5, after "$2a$". std::stoi reads base 10 by default, so "06" is 6 and "08"
    // is not taken for a bad octal number.
    return std::stoi(line.substr(4, 2));
}

TEST(BcryptVectors, MatchPublishedLines) {
    for (const Vector& v : vectors()) {
        // Cost and salt come from the expected line itself, so comparing whole lines also checks
        // that both are written back as they were read.
        const HashLine line =
            hash_with_salt(bytes_of(v.password), cost_of(v.line), salt_of(v.line));
        EXPECT_EQ(std::string(line.data(), line.size()), v.line)
            << "password of length " << v.password.size();
    }
}

TEST(BcryptVectors, AreConfirmedByLibxcrypt) {
    // crypt_data is a large structure, so it lives on the heap and serves all the vectors.
    auto data = std::make_unique<crypt_data>();
    for (const Vector& v : vectors()) {
        // crypt_r keeps its working state here and expects it cleared before first use; clearing
        // it in each round also keeps one vector from influencing the next.
        std::memset(data.get(), 0, sizeof *data);
        // 25 characters from position 4 are the two cost digits, a '$' and the 22 salt characters:
        // the setting without the hash. The prefixes differ, which is why the comparison below
        // starts at position 4 too.
        const std::string setting = "$2b$" + v.line.substr(4, 25);
        const char* produced = crypt_r(v.password.c_str(), setting.c_str(), data.get());
        ASSERT_NE(produced, nullptr);
        EXPECT_EQ(std::string(produced).substr(4), v.line.substr(4));
    }
}

TEST(BcryptLine, HasTheDocumentedShape) {
    Salt salt{};
    for (std::size_t i = 0; i < salt.size(); ++i) {
        // Gives 0x00, 0x11, 0x22 up to 0xff (15 * 17 = 255): 16 different bytes, so a swapped or
        // lost one changes the salt text.
        salt[i] = static_cast<unsigned char>(i * 17);
    }
    // Both costs have one digit, so both need the leading zero. The 60 characters are 4 of prefix,
    // 2 of cost, a '$', 22 of salt and 31 of hash.
    for (int cost : {4, 9}) {
        const std::string line = testing::hash_text("password", cost, salt);
        ASSERT_EQ(line.size(), 60u);
        EXPECT_EQ(line.substr(0, 4), "$2a$");
        EXPECT_EQ(line.substr(4, 2), cost == 4 ? "04" : "09");
        EXPECT_EQ(line[6], '$');
        EXPECT_EQ(line.substr(7, 22), testing::salt_text(salt));
        EXPECT_EQ(salt_of(line), salt);
        // 23 hash bytes in 31 characters: the last one carries 4 bits and 2 zero bits.
        const std::string hash = line.substr(29);
        std::array<unsigned char, 23> decoded{};
        // The decoder refuses foreign characters and non-zero spare bits, so its success checks
        // both for the hash part.
        EXPECT_TRUE(base64_decode(hash, decoded)) << hash;
    }
}

TEST(BcryptLine, CostIsWrittenWithTwoDigits) {
    const Salt salt{};
    // Only the prefix matters here; cost 4 keeps the test fast.
    EXPECT_EQ(testing::hash_text("x", 4, salt).substr(0, 7), "$2a$04$");
    EXPECT_EQ(testing::hash_text("x", 10, salt).substr(0, 7), "$2a$10$");
}

TEST(BcryptLine, OutOfRangeCostIsAPreconditionViolation) {
    const Salt salt{};
    // 3 and 32 lie just outside 4..31. At this level a low cost is refused as well; the fallback
    // to 10 belongs to effective_cost, which generate's callers go through.
    EXPECT_THROW(hash_with_salt(bytes_of("x"), 3, salt), std::invalid_argument);
    EXPECT_THROW(hash_with_salt(bytes_of("x"), 32, salt), std::invalid_argument);
}

TEST(BcryptLine, IsDeterministicAndDependsOnEveryInput) {
    Salt salt{};
    salt[0] = 1;
    const std::string base = testing::hash_text("secret", 4, salt);
    EXPECT_EQ(testing::hash_text("secret", 4, salt), base);
    // Cost and salt are spelled out in the first 29 characters, so whole lines would differ in any
    // case. Comparing from position 29 shows that the hash itself changes. The password is not in
    // the line, so the next check can compare all of it.
    EXPECT_NE(testing::hash_text("secret", 5, salt).substr(29), base.substr(29));
    EXPECT_NE(testing::hash_text("secreT", 4, salt), base);
    Salt other = salt;
    // Flips one bit in the last salt byte, so the salt must count to its end.
    other[15] ^= 0x80;
    EXPECT_NE(testing::hash_text("secret", 4, other).substr(29), base.substr(29));
}

// Only the first 72 key bytes count: the password and its terminating zero byte, cyclically.
TEST(BcryptKey, OnlyTheFirst72BytesCount) {
    Salt salt{};
    salt.fill(0x5a);
    const std::string first72 = repeat("0123456789ab", 6);
    ASSERT_EQ(first72.size(), 72u);
    const std::string a = testing::hash_text(first72 + "tail one", 4, salt);
    const std::string b = testing::hash_text(first72 + "a different, longer tail", 4, salt);
    // With exactly 72 bytes the terminating zero would be the 73rd key byte, so it drops out just
    // as the tails do.
    const std::string c = testing::hash_text(first72, 4, salt);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    // The 72nd byte still counts.
    std::string changed = first72;
    changed[71] = 'X';
    EXPECT_NE(testing::hash_text(changed + "tail one", 4, salt), a);
    // 71 bytes plus the terminating zero are not the same as 72 bytes.
    EXPECT_NE(testing::hash_text(first72.substr(0, 71), 4, salt), c);
}

TEST(BcryptKey, AHundredKilobytePasswordWorks) {
    Salt salt{};
    salt.fill(0x11);
    std::string huge(std::size_t{100} * 1024, 'q');
    for (std::size_t i = 0; i < huge.size(); ++i) {
        // The values run from 1 to 255 and never reach zero, since crypt_r below takes a C string
        // and would stop at one. The step is 7919 mod 255 = 14, so the first 72 bytes all differ,
        // and many have the high bit set.
        huge[i] = static_cast<char>(1 + (i * 7919) % 255);
    }
    const std::string line = testing::hash_text(huge, 4, salt);
    EXPECT_EQ(line.size(), 60u);
    EXPECT_EQ(line, testing::hash_text(huge.substr(0, 72), 4, salt));
    // And its first 72 bytes agree with libxcrypt, which refuses keys that long.
    auto data = std::make_unique<crypt_data>();
    const std::string setting = "$2b$04$" + testing::salt_text(salt);
    const char* produced = crypt_r(huge.substr(0, 72).c_str(), setting.c_str(), data.get());
    ASSERT_NE(produced, nullptr);
    EXPECT_EQ(std::string(produced).substr(4), line.substr(4));
}

} // namespace
} // namespace pwmill::bcrypt
