// Every build of the key schedule must agree bit for bit with a plainly written one, and the
// kernel table must pick the kernel meant for each kind of processor.
#include "blowfish.hpp"
#include "kernel_choice.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>

namespace pwmill::bcrypt::detail {
namespace {

// EksBlowfishSetup as the textbook writes it: one round at a time, nothing unrolled or folded.
struct Reference {
    BlowfishState s;

    // For x = 0xAABBCCDD: S[0][0xAA] + S[1][0xBB], XOR S[2][0xCC], plus S[3][0xDD]. The sums wrap
    // at 32 bits, and the order matters because addition and XOR do not mix freely.
    std::uint32_t f(std::uint32_t x) const {
        return ((s.S[0][x >> 24] + s.S[1][(x >> 16) & 0xff]) ^ s.S[2][(x >> 8) & 0xff]) +
               s.S[3][x & 0xff];
    }
    void encrypt(std::uint32_t& l, std::uint32_t& r) const {
        for (int i = 0; i < 16; ++i) {
            l ^= s.P[i];
            r ^= f(l);
            std::swap(l, r);
        }
        // Undoes the swap of the 16th round, which the cipher leaves out, before the last two P
        // words go in.
        std::swap(l, r);
        r ^= s.P[16];
        l ^= s.P[17];
    }
    // Folds `key` into P, then re-encrypts P and the S-boxes with `data` XORed into the chain.
    void expand(const std::uint32_t* key, int key_size, const std::uint32_t* data, int data_size) {
        for (int i = 0; i < key_words; ++i) {
            // The modulo repeats a key shorter than P, which is how the salt is folded in when
            // setup passes it as the key.
            s.P[i] ^= key[i % key_size];
        }
        std::uint32_t* words = &s.P[0];
        std::uint32_t* const s_words = &s.S[0][0];
        // The chain starts at zero and is not reset between P and the S-boxes: each block is
        // encrypted from the previous block's output.
        std::uint32_t l = 0, r = 0;
        int at = 0;
        for (int i = 0; i < key_words + 4 * 256; i += 2) {
            // Without data nothing is mixed in, and the test also avoids a modulo by zero. `at`
            // runs on from P into the S-boxes: after 18 words of P, a 4-word salt continues at its
            // word 2.
            l ^= data_size == 0 ? 0 : data[at++ % data_size];
            r ^= data_size == 0 ? 0 : data[at++ % data_size];
            encrypt(l, r);
            // i counts words through P and then through the four S-boxes as one run. The results
            // must be stored before the next block, since encrypt reads the same tables that are
            // being replaced.
            std::uint32_t* out = i < key_words ? words + i : s_words + (i - key_words);
            out[0] = l;
            out[1] = r;
        }
    }
    void setup(const std::uint32_t (&key)[key_words], const std::uint32_t (&salt)[salt_words],
               int cost) {
        // A full reset, so one Reference can serve many trials.
        s = blowfish_initial_state;
        expand(key, key_words, salt, salt_words);
        // 2^cost rounds, key before salt in each: cost 0 gives one round, cost 2 gives four. Only
        // the expansion above uses the salt as data.
        for (std::uint64_t n = std::uint64_t{1} << cost; n != 0; --n) {
            expand(key, key_words, nullptr, 0);
            expand(salt, salt_words, nullptr, 0);
        }
    }
};

// Draws the key first and then the salt, so a seed fixes the whole series of inputs.
void fill_random(std::mt19937& random, std::uint32_t (&key)[key_words],
                 std::uint32_t (&salt)[salt_words]) {
    for (auto& w : key) {
        w = static_cast<std::uint32_t>(random());
    }
    for (auto& w : salt) {
        w = static_cast<std::uint32_t>(random());
    }
}

TEST(Kernel, EveryKernelAgreesWithThePlainReference) {
    std::mt19937 random(4242);
    auto reference = std::make_unique<Reference>();
    auto state = std::make_unique<BlowfishState>();
    int kernels_run = 0;
    for (const Kernel kernel : all_kernels) {
        if (!kernel_supported(kernel)) {
            continue; // e.g. bmi on a processor without BMI1 or a build for another architecture
        }
        ++kernels_run;
        for (int trial = 0; trial < 12; ++trial) {
            std::uint32_t key[key_words];
            std::uint32_t salt[salt_words];
            fill_random(random, key, salt);
            // Costs 0, 1 and 2 keep the trials fast. They lie below bcrypt's minimum of 4, which
            // hash_with_salt enforces, so the comparison goes through an entry point of its own.
            const int cost = trial % 3;
            reference->setup(key, salt, cost);
            eks_blowfish_setup_for_kernel_comparison(kernel, *state, key, salt, cost);
            // Compares P and all S-boxes, so a difference shows even where a finished hash might
            // not point to its place.
            ASSERT_EQ(std::memcmp(&reference->s, state.get(), sizeof(BlowfishState)), 0)
                << kernel_name(kernel) << " kernel, trial " << trial;
        }
    }
    EXPECT_GE(kernels_run, 1); // the portable kernel runs everywhere
}

TEST(Kernel, BmiAndPortableAgree) {
    if (!kernel_supported(Kernel::bmi)) {
        GTEST_SKIP() << "no BMI1 kernel on this build or processor";
    }
    // The same seed as above, so the first 12 trials repeat the inputs of the first kernel run
    // there.
    std::mt19937 random(4242);
    auto portable = std::make_unique<BlowfishState>();
    auto bmi = std::make_unique<BlowfishState>();
    for (int trial = 0; trial < 40; ++trial) {
        std::uint32_t key[key_words];
        std::uint32_t salt[salt_words];
        fill_random(random, key, salt);
        const int cost = trial % 3;
        eks_blowfish_setup_for_kernel_comparison(Kernel::portable, *portable, key, salt, cost);
        eks_blowfish_setup_for_kernel_comparison(Kernel::bmi, *bmi, key, salt, cost);
        ASSERT_EQ(std::memcmp(portable.get(), bmi.get(), sizeof(BlowfishState)), 0)
            << "trial " << trial;
    }
}

TEST(Kernel, TheChosenKernelRunsHere) {
    // The choice by processor table must never name a kernel this machine cannot execute.
    EXPECT_TRUE(kernel_supported(best_kernel()));
    EXPECT_TRUE(kernel_supported(Kernel::portable));
}

TEST(Kernel, TableChoosesByVendorAndFamily) {
    using V = Processor::Vendor;
    struct Case {
        const char* what;
        Processor processor;
        Kernel expected;
    };
    // Near misses show that family and model must both match: model 0x55 gets bmi in Intel family
    // 6 but portable in family 0xf. Without BMI1, a Zen 5 falls back to portable and a
    // Skylake-server to zext.
    const Case cases[] = {
        {"Zen 1/2", {V::amd, 0x17, 0x31, true}, Kernel::bmi},
        {"Zen 3/4", {V::amd, 0x19, 0x11, true}, Kernel::bmi},
        {"Zen 5", {V::amd, 0x1a, 0x02, true}, Kernel::bmi},
        {"Zen 5 without BMI1 reported", {V::amd, 0x1a, 0x02, false}, Kernel::portable},
        {"AMD family 0x16 (Jaguar)", {V::amd, 0x16, 0x30, true}, Kernel::portable},
        {"AMD family 0x1b", {V::amd, 0x1b, 0x00, true}, Kernel::portable},
        {"Skylake-server", {V::intel, 6, 0x55, true}, Kernel::bmi},
        {"Ice Lake-server", {V::intel, 6, 0x6a, true}, Kernel::bmi},
        {"Ice Lake-server D", {V::intel, 6, 0x6c, true}, Kernel::bmi},
        {"Sapphire Rapids", {V::intel, 6, 0x8f, true}, Kernel::zext},
        {"Emerald Rapids", {V::intel, 6, 0xcf, true}, Kernel::zext},
        {"Skylake client", {V::intel, 6, 0x5e, true}, Kernel::zext},
        {"Skylake-server without BMI1 reported", {V::intel, 6, 0x55, false}, Kernel::zext},
        {"Intel family 0xf", {V::intel, 0xf, 0x55, true}, Kernel::portable},
        {"another vendor", {V::other, 0x19, 0x11, true}, Kernel::portable},
    };
    for (const Case& c : cases) {
        // The processor is passed in, not detected, so all rows run on any machine.
        EXPECT_EQ(choose_kernel(c.processor), c.expected) << c.what;
    }
}

TEST(Kernel, KeyWordsReadTheKeyCyclicallyWithItsZeroByte) {
    std::uint32_t words[key_words];
    const unsigned char abc[] = {'a', 'b', 'c'};
    bcrypt_key_words(abc, 3, words);
    // "abc\0abc\0..."
    for (auto w : words) {
        // Three letters and the zero byte make a period of four, so all words are equal, with the
        // first byte on top.
        EXPECT_EQ(w, 0x61626300u);
    }
    const unsigned char high[] = {0xff, 0x80};
    bcrypt_key_words(high, 2, words);
    // "\xff\x80\0\xff" "\x80\0\xff\x80" "\0\xff\x80\0" ...: no sign extension.
    EXPECT_EQ(words[0], 0xff8000ffu);
    EXPECT_EQ(words[1], 0x8000ff80u);
    EXPECT_EQ(words[2], 0x00ff8000u);
    // A key of no bytes still has its terminating zero, which then fills all the words.
    bcrypt_key_words(nullptr, 0, words);
    for (auto w : words) {
        EXPECT_EQ(w, 0u);
    }
}

} // namespace
} // namespace pwmill::bcrypt::detail
