// Blowfish on unsigned bytes and bcrypt's expensive key schedule.
//
// bcrypt's cost is a chain of dependent S-box look-ups, so this code is written for that chain's
// latency: the 16 rounds are unrolled, the round function loads all four S-box words as soon as
// the half-block is known and combines them in the order ((S0 + S1) ^ S2) + S3, and the P-word is
// folded into the other half-block off the critical path.
//
// The kernels are builds of this same code that differ only in how they pick the third byte of
// a word (third_byte.hpp); kernel_choice.cpp says which runs where.
#include "blowfish.hpp"

#include "kernel_choice.hpp"
#include "third_byte.hpp"

namespace pwmill::bcrypt::detail {

namespace {

using Word = std::uint32_t;

template <typename Third> PWMILL_BF_INLINE Word feistel(const BlowfishState& s, Word x) {
    return ((s.S[0][x >> 24] + s.S[1][Third::third(x)]) ^ s.S[2][(x >> 8) & 0xff]) +
           s.S[3][x & 0xff];
}

// Keeps the compiler from re-associating XORs across this point (it emits nothing).
PWMILL_BF_INLINE void settle(Word& value) {
    __asm__("" : "+r"(value));
}

// One round: the P-word goes into `half` while the look-ups run, so that F(other) arrives to a
// single XOR. Without settle() compilers may fold the three operands the other way round, which
// puts a second XOR after the look-ups on the chain.
#define PWMILL_BF_ROUND(half, other, n)                                                            \
    (half) ^= s.P[n];                                                                              \
    settle(half);                                                                                  \
    (half) ^= feistel<Third>(s, other)

// The 16 rounds. `l` comes in with P[0] already applied; out come the two halves before the
// final swap and P[17]: the encryption of the block is (r ^ P[17], l).
template <typename Third> PWMILL_BF_INLINE void rounds(const BlowfishState& s, Word& l, Word& r) {
    PWMILL_BF_ROUND(r, l, 1);
    PWMILL_BF_ROUND(l, r, 2);
    PWMILL_BF_ROUND(r, l, 3);
    PWMILL_BF_ROUND(l, r, 4);
    PWMILL_BF_ROUND(r, l, 5);
    PWMILL_BF_ROUND(l, r, 6);
    PWMILL_BF_ROUND(r, l, 7);
    PWMILL_BF_ROUND(l, r, 8);
    PWMILL_BF_ROUND(r, l, 9);
    PWMILL_BF_ROUND(l, r, 10);
    PWMILL_BF_ROUND(r, l, 11);
    PWMILL_BF_ROUND(l, r, 12);
    PWMILL_BF_ROUND(r, l, 13);
    PWMILL_BF_ROUND(l, r, 14);
    PWMILL_BF_ROUND(r, l, 15);
    PWMILL_BF_ROUND(l, r, 16);
}

template <typename Third>
PWMILL_BF_INLINE void encrypt(const BlowfishState& s, Word& left, Word& right) {
    Word l = left ^ s.P[0];
    Word r = right;
    rounds<Third>(s, l, r);
    left = r ^ s.P[17];
    right = l;
}

#undef PWMILL_BF_ROUND

// Re-encrypts the whole state with itself, chaining from a zero block: the key expansion once
// the key (or the salt) has been folded into P. Kept out of line: the cost loop calls it twice.
template <typename Third> [[gnu::noinline]] void expand_state(BlowfishState& s) {
    Word l = 0;
    Word r = 0;
    for (int i = 0; i < key_words; i += 2) {
        encrypt<Third>(s, l, r);
        s.P[i] = l;
        s.P[i + 1] = r;
    }
    // P stays fixed from here on, so the P[17] that ends one block and the P[0] that starts the
    // next are applied in one XOR on the chain: `l` carries the left half with P[0] applied.
    const Word p17 = s.P[17];
    const Word p0_p17 = s.P[0] ^ p17;
    l ^= s.P[0];
    for (auto& box : s.S) {
        for (int i = 0; i < 256; i += 2) {
            rounds<Third>(s, l, r);
            box[i] = r ^ p17;
            box[i + 1] = l;
            const Word next = r ^ p0_p17;
            r = l;
            l = next;
        }
    }
}

PWMILL_BF_INLINE void xor_key(BlowfishState& s, const Word (&key)[key_words]) {
    for (int i = 0; i < key_words; ++i) {
        s.P[i] ^= key[i];
    }
}

// The salt used as a key: its 4 words repeated over the 18 P-words.
PWMILL_BF_INLINE void xor_salt(BlowfishState& s, const Word (&salt)[salt_words]) {
    for (int i = 0; i < 16; i += 4) {
        s.P[i] ^= salt[0];
        s.P[i + 1] ^= salt[1];
        s.P[i + 2] ^= salt[2];
        s.P[i + 3] ^= salt[3];
    }
    s.P[16] ^= salt[0];
    s.P[17] ^= salt[1];
}

template <typename Third>
void eks_setup(BlowfishState& s, const Word (&key)[key_words], const Word (&salt)[salt_words],
               int cost) {
    s = blowfish_initial_state;

    // ExpandKey(state, salt, key): the salt stream (its 4 words, cyclically) is XORed into the
    // chained block before each encryption.
    xor_key(s, key);
    Word l = 0;
    Word r = 0;
    for (int i = 0; i < key_words; i += 2) {
        l ^= salt[i & 2];
        r ^= salt[(i & 2) + 1];
        encrypt<Third>(s, l, r);
        s.P[i] = l;
        s.P[i + 1] = r;
    }
    // 18 P-words used salt words 0..17, so each S-box (256 words) starts at salt word 2.
    for (auto& box : s.S) {
        for (int i = 0; i < 256; i += 4) {
            l ^= salt[2];
            r ^= salt[3];
            encrypt<Third>(s, l, r);
            box[i] = l;
            box[i + 1] = r;
            l ^= salt[0];
            r ^= salt[1];
            encrypt<Third>(s, l, r);
            box[i + 2] = l;
            box[i + 3] = r;
        }
    }

    for (std::uint64_t rounds = std::uint64_t{1} << cost; rounds != 0; --rounds) {
        xor_key(s, key);
        expand_state<Third>(s);
        xor_salt(s, salt);
        expand_state<Third>(s);
    }
}

} // namespace

bool kernel_supported(Kernel kernel) {
    switch (kernel) {
    case Kernel::portable:
        return true;
    case Kernel::bmi:
        return have_x86_64_kernels && this_processor().bmi1;
    case Kernel::zext:
        return have_x86_64_kernels;
    }
    return false;
}

Kernel best_kernel() {
    static const Kernel kernel = [] {
        const Kernel choice = choose_kernel(this_processor());
        return kernel_supported(choice) ? choice : Kernel::portable;
    }();
    return kernel;
}

void bcrypt_key_words(const unsigned char* bytes, std::size_t size, Word (&words)[key_words]) {
    // The stream is bytes[0..size) then a zero byte, repeated; position `at` runs over it.
    std::size_t at = 0;
    for (auto& word : words) {
        Word w = 0;
        for (int b = 0; b < 4; ++b) {
            w = (w << 8) | (at < size ? Word{bytes[at]} : Word{0});
            at = at == size ? 0 : at + 1;
        }
        word = w;
    }
}

void eks_blowfish_setup_for_kernel_comparison(Kernel kernel, BlowfishState& s,
                                              const Word (&key)[key_words],
                                              const Word (&salt)[salt_words], int cost) {
    const Kernel run = kernel_supported(kernel) ? kernel : Kernel::portable;
    if (run == Kernel::bmi) {
        eks_setup<BmiThirdByte>(s, key, salt, cost);
    } else if (run == Kernel::zext) {
        eks_setup<ZextThirdByte>(s, key, salt, cost);
    } else {
        eks_setup<PortableThirdByte>(s, key, salt, cost);
    }
}

void eks_blowfish_setup(BlowfishState& s, const Word (&key)[key_words],
                        const Word (&salt)[salt_words], int cost) {
    eks_blowfish_setup_for_kernel_comparison(best_kernel(), s, key, salt, cost);
}

void encrypt_ctext_64(const BlowfishState& s, Word (&data)[ctext_words]) {
    for (int i = 0; i < ctext_words; i += 2) {
        Word l = data[i];
        Word r = data[i + 1];
        for (int n = 0; n < 64; ++n) {
            encrypt<PortableThirdByte>(s, l, r);
        }
        data[i] = l;
        data[i + 1] = r;
    }
}

} // namespace pwmill::bcrypt::detail
