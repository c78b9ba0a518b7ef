// The long differential run: 100,000 random passwords (lengths 0-200) through our bcrypt core and
// libxcrypt's, with random salts at cost 4, byte for byte. Fixed seeds, split in shards that CTest
// runs side by side.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bcrypt_text.hpp"
#include "libxcrypt_oracle.hpp"
#include "printable.hpp"
#include "random_passwords.hpp"

namespace pwmill::bcrypt {
namespace {

constexpr int shard_count = 10;
constexpr int passwords_per_shard = 10'000;
constexpr int cost = 4;

class Differential : public ::testing::TestWithParam<int> {};

TEST_P(Differential, AgreesWithLibxcryptOnRandomPasswords) {
    test_support::RandomPasswords source(0xd1ff0000u + static_cast<std::uint64_t>(GetParam()), 200);

    for (int n = 0; n < passwords_per_shard; ++n) {
        const std::string password = source.password();
        const Salt salt = source.salt();

        const std::string ours = testing::hash_text(password, cost, salt);
        const std::string theirs = test_support::libxcrypt_hash(password, cost, salt);
        ASSERT_FALSE(theirs.empty()) << "libxcrypt refused salt " << test_support::hex(salt);

        ASSERT_EQ(ours.substr(0, 4), "$2a$");
        ASSERT_EQ(ours.substr(3), theirs.substr(3))
            << "shard " << GetParam() << ", password #" << n << " (" << password.size()
            << " bytes): " << test_support::hex(testing::bytes_of(password)) << ", salt "
            << test_support::hex(salt);
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, Differential, ::testing::Range(0, shard_count));

} // namespace
} // namespace pwmill::bcrypt
