#include "hash_check.hpp"

#include <crypt.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace pwmill::e2e {

void expect_hash_of(const std::string& line, const std::string& password, int cost) {
    static const std::string alphabet =
        "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    ASSERT_EQ(line.size(), 61u) << printable(line);
    ASSERT_EQ(line.back(), '\n');
    char cost_field[8];
    std::snprintf(cost_field, sizeof cost_field, "$2a$%02d$", cost);
    ASSERT_EQ(line.substr(0, 7), cost_field);
    const std::string encoded = line.substr(7, 53);
    ASSERT_EQ(encoded.find_first_not_of(alphabet), std::string::npos) << line;
    // The salt's last character carries 2 data bits, the hash's last 4: the rest are zero.
    EXPECT_EQ(alphabet.find(encoded[21]) % 16, 0u) << line;
    EXPECT_EQ(alphabet.find(encoded[52]) % 4, 0u) << line;

    const std::string setting = "$2b$" + line.substr(4, 56);
    auto data = std::make_unique<crypt_data>();
    const char* recomputed =
        crypt_rn(password.substr(0, 72).c_str(), setting.c_str(), data.get(), sizeof *data);
    ASSERT_NE(recomputed, nullptr) << setting;
    EXPECT_EQ(std::string(recomputed), setting) << "password " << printable(password);
}

} // namespace pwmill::e2e
