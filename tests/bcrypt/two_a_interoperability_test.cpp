// Which of pwmill's "$2a$" lines a crypt_blowfish "$2a$" verifier (libxcrypt's, and the others
// built on the same code) refuses. pwmill computes "$2a$" with the correct, unsigned-byte
// algorithm, as libxcrypt computes "$2b$". libxcrypt's "$2a$" computes the same, except that it
// flips one bit of the first subkey it starts from for the passwords whose correct key could also
// have come out of the old sign-extending key setup: those where some byte 0x80 or above was
// sign-extended over other bytes of its four-byte key word, yet every key word came out the same
// either way. That happens only over 0xff bytes, which a sign extension leaves as they were.
// `two_a_refuses` states that rule in terms of the password's bytes; libxcrypt checks it here on
// named cases and on random passwords built around the rule's edges.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bcrypt_text.hpp"
#include "hash_oracle.hpp"
#include "printable.hpp"
#include "pwmill/bcrypt/bcrypt.hpp"
#include "repeat.hpp"

namespace pwmill::bcrypt {
namespace {

using test_support::repeat;

constexpr std::size_t key_bytes = 72; // 18 Blowfish subkeys of four bytes
constexpr int cost = 4;               // the key, not the cost, decides; 4 keeps the test fast

// True when a crypt_blowfish "$2a$" verifier refuses pwmill's line for this password. The key is
// the password and one zero byte, repeated up to 72 bytes (a longer password is cut there), read
// as 18 big-endian words. A byte 0x80 or above in a word's second, third or fourth place is
// sign-extended over the bytes before it in the word; the verifier deviates when that happened
// somewhere and never changed a word, that is when all the bytes it covered were 0xff.
bool two_a_refuses(std::string_view password) {
    std::array<unsigned char, key_bytes> key{};
    std::size_t next = 0;
    for (unsigned char& byte : key) {
        if (next < password.size()) {
            byte = static_cast<unsigned char>(password[next]);
            ++next;
        } else {
            byte = 0; // the terminating zero, then the password again
            next = 0;
        }
    }

    bool sign_extended = false;
    for (std::size_t word = 0; word < key.size(); word += 4) {
        for (std::size_t place = 1; place < 4; ++place) {
            if (key[word + place] < 0x80) {
                continue;
            }
            sign_extended = true;
            for (std::size_t before = 0; before < place; ++before) {
                if (key[word + before] != 0xff) {
                    return false; // this word differs, so the old setup cannot produce the key
                }
            }
        }
    }
    return sign_extended;
}

// libxcrypt verifies a line: it hashes the password under the line's own mark, cost and salt, and
// accepts when the result is the line.
bool libxcrypt_accepts(const std::string& password, const std::string& line) {
    return test_support::libxcrypt_crypt(password, line) == line;
}

// pwmill's line for the password: libxcrypt's "$2a$" accepts it exactly when the rule says it
// does, and accepts it always once its mark reads "$2b$".
::testing::AssertionResult interoperates(const std::string& password, const Salt& salt) {
    const std::string line = testing::hash_text(password, cost, salt);
    const std::string as_two_b = "$2b$" + line.substr(4);
    const bool refused = two_a_refuses(password);
    const std::string about = "password " + test_support::printable(password) + " (" +
                              std::to_string(password.size()) + " bytes), line " + line;
    if (line.substr(0, 4) != "$2a$") {
        return ::testing::AssertionFailure() << "not a $2a$ line: " << about;
    }
    if (libxcrypt_accepts(password, line) == refused) {
        return ::testing::AssertionFailure()
               << "libxcrypt's $2a$ " << (refused ? "accepts" : "refuses")
               << " what the rule says it " << (refused ? "refuses" : "accepts") << ": " << about;
    }
    if (!libxcrypt_accepts(password, as_two_b)) {
        return ::testing::AssertionFailure()
               << "libxcrypt's $2b$ refuses " << as_two_b << " for " << about;
    }
    return ::testing::AssertionSuccess();
}

struct NamedCase {
    const char* name;
    std::string password;
    bool refused;
};

TEST(TwoAInteroperability, NamedPasswords) {
    const std::string a68 = repeat("a", 68);
    const std::vector<NamedCase> cases = {
        // Text: no 0xff byte, so a sign extension always changes its word.
        {"empty", "", false},
        {"ascii", "correct horse battery staple", false},
        {"latin-1 e-acute first in its word",
         "\xe9"
         "ab",
         false},
        {"utf-8 e-acute",
         "\xc3\xa9"
         "ab",
         false},
        {"utf-8 CJK", "\xe6\xbc\xa2\xe5\xad\x97", false},
        {"utf-8 36 e-acute, exactly 72 bytes", repeat("\xc3\xa9", 36), false},
        {"0xfe is no 0xff", "\xfe\xfe\xfe", false},
        {"high byte before 0xff", "\x80\xff\xff", false},
        // Lengths 3 mod 4: password and zero byte fill whole words, each time alike.
        {"three 0xff", "\xff\xff\xff", true},
        {"seven 0xff", repeat("\xff", 7), true},
        {"0xff 0xff, then any high byte", "\xff\xff\xe9", true},
        {"0xff, high byte, ascii",
         "\xff\x80"
         "a",
         true},
        {"0xff only first in its word",
         "\xff"
         "ab",
         false},
        {"ascii before 0xff", "a\xff\xff", false},
        {"ascii between 0xff",
         "\xff"
         "a\xff",
         false},
        // Other short lengths: the zero byte moves through the places and precedes a 0xff.
        {"one 0xff", "\xff", false},
        {"two 0xff", "\xff\xff", false},
        {"four 0xff", "\xff\xff\xff\xff", false},
        {"eleven 0xff, then one ascii", repeat("\xff", 11) + "a", false},
        // Around the 72-byte wrap.
        {"71 0xff and the zero byte", repeat("\xff", 71), true},
        {"70 0xff and ascii", repeat("\xff", 70) + "a", true},
        {"68 ascii and three 0xff", a68 + "\xff\xff\xff", true},
        {"69 ascii and three 0xff, 72 bytes", a68 + "a\xff\xff\xff", false},
        {"68 ascii and four 0xff, 72 bytes", a68 + "\xff\xff\xff\xff", true},
        {"72 0xff", repeat("\xff", 72), true},
        {"the second copy ends before the 0xff come back", repeat("a", 32) + repeat("\xff", 8),
         true},
        {"the second copy brings 0xff after ascii", repeat("\xff", 8) + repeat("a", 32), false},
        // Just over 72 bytes: what lies past the limit does not count.
        {"73 0xff", repeat("\xff", 73), true},
        {"100 0xff", repeat("\xff", 100), true},
        {"72 0xff, then ascii", repeat("\xff", 72) + "abc", true},
        {"72 ascii, then three 0xff", repeat("a", 72) + "\xff\xff\xff", false},
        {"68 ascii, four 0xff, then a high byte", a68 + "\xff\xff\xff\xff\x80", true},
        {"69 ascii, three 0xff, then more", a68 + "a\xff\xff\xff\xff\xff\xff", false},
    };

    Salt salt{};
    for (std::size_t i = 0; i < salt.size(); ++i) {
        salt[i] = static_cast<unsigned char>(0x3c + 29 * i);
    }
    for (const NamedCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(two_a_refuses(c.password), c.refused);
        EXPECT_TRUE(interoperates(c.password, salt));
    }
}

// Random passwords near the rule's edges: half are built from whole words of the shapes the rule
// lets through (and then often spoilt by one byte or a length off by one), half are loose bytes
// with much 0xff. Lengths favour the short ones and those around 72.
class EdgePasswords {
public:
    explicit EdgePasswords(std::uint64_t seed) : random_(seed) {}

    std::string password() {
        std::string text = coin(1, 2) ? shaped() : loose();
        if (coin(1, 2) && !text.empty()) {
            text[below(text.size())] = static_cast<char>(between(1, 255)); // one byte spoilt
        }
        if (coin(1, 6)) {
            text += coin(1, 2) ? '\xff' : 'a'; // length off by one
        }
        return text;
    }

    Salt salt() {
        Salt salt;
        for (unsigned char& byte : salt) {
            byte = static_cast<unsigned char>(between(0, 255));
        }
        return salt;
    }

private:
    // Words of 0xff bytes, then a high byte, then ascii; or any byte followed by ascii. Lengths
    // 3 mod 4 up to 71 keep each copy of the password word-aligned; 72 and more have no copy.
    std::string shaped() {
        const std::size_t length = coin(1, 2) ? 4 * below(18) + 3 : 72 + below(5);
        std::string text;
        while (text.size() < length) {
            if (coin(1, 3)) {
                text += static_cast<char>(between(1, 255));
                text += low(3);
            } else {
                const std::size_t run = 1 + below(3);
                text += std::string(run, '\xff');
                text += static_cast<char>(between(0x80, 0xff));
                text += low(3 - run);
            }
        }
        text.resize(length);
        return text;
    }

    std::string loose() {
        std::size_t length = 0;
        switch (below(3)) {
        case 0:
            length = below(13);
            break;
        case 1:
            length = 64 + below(17);
            break;
        default:
            length = below(101);
            break;
        }
        static constexpr std::array<int, 3> ff_per_hundred = {60, 90, 98};
        const int ff_share = ff_per_hundred[below(ff_per_hundred.size())];
        std::string text(length, '\0');
        for (char& c : text) {
            if (coin(ff_share, 100)) {
                c = '\xff';
            } else {
                c = static_cast<char>(coin(1, 2) ? between(0x80, 0xfe) : between(1, 0x7f));
            }
        }
        return text;
    }

    std::string low(std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            text += static_cast<char>(between(1, 0x7f));
        }
        return text;
    }

    bool coin(int chances, int out_of) { return between(0, out_of - 1) < chances; }
    int between(int lowest, int highest) {
        return std::uniform_int_distribution<int>(lowest, highest)(random_);
    }
    std::size_t below(std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
    }

    std::mt19937_64 random_;
};

constexpr int two_a_passwords_per_shard = 500;

class TwoAInteroperabilityRandom : public ::testing::TestWithParam<int> {};

TEST_P(TwoAInteroperabilityRandom, RuleMatchesLibxcrypt) {
    EdgePasswords source(0x2a2a0000u + static_cast<unsigned>(GetParam()));
    int refused = 0;
    for (int n = 0; n < two_a_passwords_per_shard; ++n) {
        const std::string password = source.password();
        ASSERT_TRUE(interoperates(password, source.salt())) << "password #" << n;
        refused += two_a_refuses(password) ? 1 : 0;
    }
    // Both answers must come up often, or the passwords miss the edges they are built for.
    EXPECT_GE(refused, two_a_passwords_per_shard / 5);
    EXPECT_GE(two_a_passwords_per_shard - refused, two_a_passwords_per_shard / 5);
}

INSTANTIATE_TEST_SUITE_P(Random, TwoAInteroperabilityRandom, ::testing::Range(0, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "shard" + std::to_string(info.param);
                         });

} // namespace
} // namespace pwmill::bcrypt
