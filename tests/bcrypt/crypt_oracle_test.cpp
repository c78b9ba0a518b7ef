// Differential test against libxcrypt's bcrypt: random passwords up to 100 bytes (so past the
// 72-byte limit too), random salts, costs 4..6, fixed seeds. Split in shards so that CTest can run
// them side by side; tests/differential runs the long version.
#include <gtest/gtest.h>

#include <string>

#include "bcrypt_text.hpp"
#include "libxcrypt_oracle.hpp"
#include "printable.hpp"
#include "random_passwords.hpp"

namespace pwmill::bcrypt {
namespace {

constexpr int passwords_per_shard = 700;

class CryptOracle : public ::testing::TestWithParam<int> {};

TEST_P(CryptOracle, AgreesWithLibxcrypt) {
    test_support::RandomPasswords source(0x5eed0000u + static_cast<unsigned>(GetParam()), 100);

    for (int n = 0; n < passwords_per_shard; ++n) {
        const std::string password = source.password();
        const Salt salt = source.salt();
        const int cost = 4 + n % 3;

        const std::string ours = testing::hash_text(password, cost, salt);
        const std::string theirs = test_support::libxcrypt_hash(password, cost, salt);
        ASSERT_EQ(theirs.size(), 60u) << theirs;
        ASSERT_EQ(ours.substr(0, 4), "$2a$");
        ASSERT_EQ(ours.substr(4), theirs.substr(4))
            << "shard " << GetParam() << ", password #" << n << " of length " << password.size()
            << ", cost " << cost << ": " << test_support::printable(password);
    }
}

INSTANTIATE_TEST_SUITE_P(Random, CryptOracle, ::testing::Range(0, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "shard" + std::to_string(info.param);
                         });

} // namespace
} // namespace pwmill::bcrypt
