// Blowfish and bcrypt's expensive key schedule (EksBlowfish). Private to the bcrypt library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pwmill::bcrypt::detail {

inline constexpr int blowfish_rounds = 16;
inline constexpr int key_words = blowfish_rounds + 2; // 18 words, the first 72 key bytes
inline constexpr int salt_words = 4;
inline constexpr int ctext_words = 6; // "OrpheanBeholderScryDoubt"

// The whole cipher state, kept in one object so that it lives in one place on the stack.
struct BlowfishState {
    std::uint32_t P[key_words];
    std::uint32_t S[4][256];
};

// The digits of pi that every Blowfish state starts from.
extern const BlowfishState blowfish_initial_state;

// Reads key_words big-endian words from the byte stream `bytes` followed by one zero byte, taken
// cyclically. Only the first 4 * key_words stream bytes matter; longer inputs are not read further.
void bcrypt_key_words(const unsigned char* bytes, std::size_t size,
                      std::uint32_t (&words)[key_words]);

// Builds of the same key schedule that differ only in how the round function picks the third
// byte of a word (third_byte.hpp): `portable` leaves it to the compiler; on x86-64, `bmi` uses one
// BEXTR (BMI1), `zext` a shift and a zero extension into another register.
enum class Kernel { portable, bmi, zext };
inline constexpr Kernel all_kernels[] = {Kernel::portable, Kernel::bmi, Kernel::zext};

// Whether this build and this processor can run the kernel.
bool kernel_supported(Kernel kernel);

// The kernel eks_blowfish_setup uses: the table's choice for this processor (kernel_choice.hpp)
// when supported, else portable. Decided once, from CPUID alone.
Kernel best_kernel();

// bcrypt's EksBlowfishSetup: initial state, expansion with key and salt, then 2^cost rounds of
// expansion with the key and with the salt. `cost` must be 0..31.
void eks_blowfish_setup(BlowfishState& state, const std::uint32_t (&key)[key_words],
                        const std::uint32_t (&salt)[salt_words], int cost);

// The same on a chosen kernel, for the kernel tests and the benchmark, which hold the kernels
// against each other; the program itself always takes best_kernel().
void eks_blowfish_setup_for_kernel_comparison(Kernel kernel, BlowfishState& state,
                                              const std::uint32_t (&key)[key_words],
                                              const std::uint32_t (&salt)[salt_words], int cost);

// Encrypts the 3 blocks in `data` 64 times each (ECB), in place.
void encrypt_ctext_64(const BlowfishState& state, std::uint32_t (&data)[ctext_words]);

} // namespace pwmill::bcrypt::detail
