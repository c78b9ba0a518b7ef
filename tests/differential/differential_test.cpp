// The long differential run: 100,000 random passwords through our bcrypt core and libxcrypt's,
// with random salts at cost 4, byte for byte. libxcrypt gets the "$2b$" setting, the correct
// unsigned-byte algorithm (its "$2a$" deliberately deviates for some passwords with 0xff bytes)
// and the whole password: "$2b$" stops at 72 bytes itself. Passwords use every byte value 1-255
// (crypt stops at a zero byte), lengths 0-200, with extra weight on 0xff bytes and on the lengths
// around the 72-byte limit. Fixed seeds, split in shards that CTest runs side by side.
#include <crypt.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>

#include "pwmill/bcrypt/base64.hpp"
#include "pwmill/bcrypt/bcrypt.hpp"

namespace pwmill::bcrypt {
namespace {

constexpr int shard_count = 10;
constexpr int passwords_per_shard = 10'000;
constexpr int cost = 4;

std::string hex(std::span<const unsigned char> bytes) {
    std::string text;
    char pair[3];
    for (unsigned char byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

std::span<const unsigned char> bytes_of(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

class RandomPasswords {
public:
    explicit RandomPasswords(std::uint64_t seed) : random_(seed) {}

    std::string password() {
        // A third of the lengths sit right around the 72-byte limit.
        std::uniform_int_distribution<std::size_t> near_limit(70, 74);
        std::uniform_int_distribution<std::size_t> any_length(0, 200);
        const std::size_t length = coin(1, 3) ? near_limit(random_) : any_length(random_);
        // Some passwords without 0xff, some with a few, some made mostly of it.
        std::uniform_int_distribution<int> share_of_ff(0, 2);
        const int ff_in_four = share_of_ff(random_) * 3 / 2; // 0, 1 or 3 chances in 4
        std::uniform_int_distribution<int> any_byte(1, 255);
        std::string text(length, '\0');
        for (char& c : text) {
            c = static_cast<char>(coin(ff_in_four, 4) ? 0xff : any_byte(random_));
        }
        return text;
    }

    Salt salt() {
        Salt salt;
        std::uniform_int_distribution<int> any_byte(0, 255);
        for (unsigned char& byte : salt) {
            byte = static_cast<unsigned char>(any_byte(random_));
        }
        return salt;
    }

private:
    bool coin(int chances, int out_of) {
        return std::uniform_int_distribution<int>(0, out_of - 1)(random_) < chances;
    }

    std::mt19937_64 random_;
};

class Differential : public ::testing::TestWithParam<int> {};

TEST_P(Differential, AgreesWithLibxcryptOnRandomPasswords) {
    RandomPasswords source(0xd1ff0000u + static_cast<std::uint64_t>(GetParam()));
    auto data = std::make_unique<crypt_data>();

    for (int n = 0; n < passwords_per_shard; ++n) {
        const std::string password = source.password();
        const Salt salt = source.salt();

        const HashLine line = hash_with_salt(bytes_of(password), cost, salt);
        const std::string ours(line.data(), line.size());

        const std::string cost_field = "$2b$0" + std::to_string(cost) + "$";
        std::string setting = cost_field + std::string(encoded_size(salt.size()), '?');
        base64_encode(salt, std::span<char>(setting).subspan(cost_field.size()));
        std::memset(data.get(), 0, sizeof *data);
        const char* theirs = crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof *data);
        ASSERT_NE(theirs, nullptr) << "libxcrypt refused setting " << setting;

        ASSERT_EQ(ours.substr(0, 4), "$2a$");
        ASSERT_EQ(ours.substr(3), std::string(theirs).substr(3))
            << "shard " << GetParam() << ", password #" << n << " (" << password.size()
            << " bytes): " << hex(bytes_of(password)) << ", salt " << hex(salt);
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, Differential, ::testing::Range(0, shard_count));

} // namespace
} // namespace pwmill::bcrypt
