// The two builds of the key schedule (portable, and BMI1 on x86-64) must agree bit for bit.
#include "blowfish.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

namespace pwmill::bcrypt::detail {
namespace {

TEST(Kernel, BmiAndPortableAgree) {
    if (!kernel_supported(Kernel::bmi)) {
        GTEST_SKIP() << "no BMI1 kernel on this build or processor";
    }
    std::mt19937 random(4242);
    auto portable = std::make_unique<BlowfishState>();
    auto bmi = std::make_unique<BlowfishState>();
    for (int trial = 0; trial < 40; ++trial) {
        std::uint32_t key[key_words];
        std::uint32_t salt[salt_words];
        for (auto& w : key) {
            w = static_cast<std::uint32_t>(random());
        }
        for (auto& w : salt) {
            w = static_cast<std::uint32_t>(random());
        }
        const int cost = trial % 3;
        eks_blowfish_setup_for_kernel_comparison(Kernel::portable, *portable, key, salt, cost);
        eks_blowfish_setup_for_kernel_comparison(Kernel::bmi, *bmi, key, salt, cost);
        ASSERT_EQ(std::memcmp(portable.get(), bmi.get(), sizeof(BlowfishState)), 0)
            << "trial " << trial;
    }
}

TEST(Kernel, KeyWordsReadTheKeyCyclicallyWithItsZeroByte) {
    std::uint32_t words[key_words];
    const unsigned char abc[] = {'a', 'b', 'c'};
    bcrypt_key_words(abc, 3, words);
    // "abc\0abc\0..."
    for (auto w : words) {
        EXPECT_EQ(w, 0x61626300u);
    }
    const unsigned char high[] = {0xff, 0x80};
    bcrypt_key_words(high, 2, words);
    // "\xff\x80\0\xff" "\x80\0\xff\x80" "\0\xff\x80\0" ...: no sign extension.
    EXPECT_EQ(words[0], 0xff8000ffu);
    EXPECT_EQ(words[1], 0x8000ff80u);
    EXPECT_EQ(words[2], 0x00ff8000u);
    bcrypt_key_words(nullptr, 0, words);
    for (auto w : words) {
        EXPECT_EQ(w, 0u);
    }
}

} // namespace
} // namespace pwmill::bcrypt::detail
