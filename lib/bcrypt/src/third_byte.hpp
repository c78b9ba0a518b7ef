// How each kernel picks the third byte of a word, (x >> 16) & 0xff, as an S-box index: the one
// step in which the kernels differ. Private to blowfish.cpp; the only per-processor code in it.
//
// Picking that byte is the longest step before a round's look-ups (the other bytes take one
// instruction each), so it decides the round's latency; which way is shortest depends on the
// processor, and kernel_choice.cpp picks per processor.
#pragma once

#include <cstdint>

namespace pwmill::bcrypt::detail {

#define PWMILL_BF_INLINE [[gnu::always_inline]] inline

// Shift and mask, left to the compiler: on x86-64 a copy, a shift and a zero extension of the
// shifted register into itself.
struct PortableThirdByte {
    PWMILL_BF_INLINE static std::uint32_t third(std::uint32_t x) { return (x >> 16) & 0xff; }
};

#if defined(__x86_64__)
inline constexpr bool have_x86_64_kernels = true;

// One BEXTR (BMI1): one cycle on AMD's Zen, two micro-ops and two cycles on Intel.
struct BmiThirdByte {
    PWMILL_BF_INLINE static std::uint64_t third(std::uint32_t x) {
        // 64-bit BEXTR of bits 16..23: the upper half of the source register is never read, and
        // the result is already zero-extended for use as an index.
        std::uint64_t byte;
        __asm__("bextr %q2, %q1, %0" : "=r"(byte) : "r"(x), "r"(std::uint64_t{0x0810}));
        return byte;
    }
};

// The portable sequence, but with the zero extension into a different register than the shifted
// one. Intel's renamer can eliminate MOVZX r32, r8 (as it does MOV) only between two registers,
// which leaves the shift alone on the chain; compilers reuse the register, and then it costs a
// cycle. Where nothing is eliminated this is the portable sequence again.
struct ZextThirdByte {
    PWMILL_BF_INLINE static std::uint64_t third(std::uint32_t x) {
        std::uint64_t byte;
        std::uint64_t shifted;
        __asm__("movl %k2, %k1\n\t"
                "shrl $16, %k1\n\t"
                "movzbl %b1, %k0"
                : "=&r"(byte), "=&r"(shifted)
                : "r"(x));
        return byte;
    }
};
#else
inline constexpr bool have_x86_64_kernels = false;
using BmiThirdByte = PortableThirdByte;
using ZextThirdByte = PortableThirdByte;
#endif

} // namespace pwmill::bcrypt::detail
