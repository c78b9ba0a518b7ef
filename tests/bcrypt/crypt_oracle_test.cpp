// Differential test against libxcrypt's bcrypt ("$2b$", the correct unsigned-byte variant; its
// "$2a$" deliberately deviates for some passwords with 0xff bytes). Random passwords of bytes
// 1..255 (crypt() stops at a zero byte), lengths 0..100 (so past the 72-byte limit too), random
// salts, costs 4..6, fixed seeds. Split in shards so that CTest can run them side by side.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <crypt.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace pwmill::bcrypt {
namespace {

constexpr int passwords_per_shard = 700;

class CryptOracle : public ::testing::TestWithParam<int> {};

TEST_P(CryptOracle, AgreesWithLibxcrypt) {
    std::mt19937_64 random(0x5eed0000u + static_cast<unsigned>(GetParam()));
    std::uniform_int_distribution<int> length_of(0, 100);
    std::uniform_int_distribution<int> byte_of(1, 255);
    std::uniform_int_distribution<int> cost_of(4, 6);
    auto data = std::make_unique<crypt_data>();

    for (int n = 0; n < passwords_per_shard; ++n) {
        std::string password(static_cast<std::size_t>(length_of(random)), '\0');
        for (char& c : password) {
            c = static_cast<char>(byte_of(random));
        }
        Salt salt;
        for (unsigned char& b : salt) {
            b = static_cast<unsigned char>(random());
        }
        const int cost = cost_of(random);

        const std::string ours = testing::hash_text(password, cost, salt);
        const std::string setting = "$2b$0" + std::to_string(cost) + "$" + testing::salt_text(salt);
        std::memset(data.get(), 0, sizeof *data);
        const char* theirs = crypt_r(password.c_str(), setting.c_str(), data.get());
        ASSERT_NE(theirs, nullptr);
        ASSERT_EQ(std::strlen(theirs), 60u) << theirs;
        ASSERT_EQ(ours.substr(4), std::string(theirs).substr(4))
            << "shard " << GetParam() << ", password #" << n << " of length " << password.size()
            << ", cost " << cost;
    }
}

INSTANTIATE_TEST_SUITE_P(Random, CryptOracle, ::testing::Range(0, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "shard" + std::to_string(info.param);
                         });

} // namespace
} // namespace pwmill::bcrypt
