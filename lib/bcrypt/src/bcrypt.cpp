/*
 * Turns a password, a requested cost and a salt source into a 60-character "$2a$" line. generate
 * settles the cost, draws the salt and hands both to hash_with_salt, which keys Blowfish with
 * password and salt, encrypts a fixed text and encodes salt and result. The cost is settled before
 * the source is called, so a refused cost uses up no random bytes. Working data sits in objects
 * whose destructors clear it, on early returns and exceptions too.
 */
#include "pwmill/bcrypt/bcrypt.hpp"

#include "blowfish.hpp"
#include "pwmill/bcrypt/base64.hpp"
#include "pwmill/secret_guard/secret_guard.hpp"

#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace pwmill::bcrypt {

namespace {

// "OrpheanBeholderScryDoubt" as big-endian words.
constexpr std::uint32_t magic_words[detail::ctext_words] = {
    0x4f727068, 0x65616e42, 0x65686f6c, 0x64657253, 0x63727944, 0x6f756274,
};

constexpr std::size_t hash_bytes = 23; // of the 24 encrypted bytes, bcrypt keeps 23
constexpr std::size_t prefix_size = 7; // "$2a$NN$"
constexpr std::size_t salt_chars = encoded_size(salt_size);
static_assert(password_bytes_used == std::size_t{4} * detail::key_words);
// In numbers: 7 for the prefix, (16 * 8 + 5) / 6 = 22 for the salt and (23 * 8 + 5) / 6 = 31 for
// the hash make 60.
static_assert(prefix_size + salt_chars + encoded_size(hash_bytes) == hash_line_size);

// Everything secret that hashing touches, cleared when it goes out of scope whatever the path.
struct Secrets {
    detail::BlowfishState state;
    std::uint32_t key[detail::key_words];
    std::uint32_t salt[detail::salt_words];
    std::uint32_t ctext[detail::ctext_words];
    unsigned char output[4 * detail::ctext_words];

    // Leaves the word and byte arrays uninitialised, so hash_with_salt has to fill each one before
    // reading it.
    Secrets() = default;
    Secrets(const Secrets&) = delete;
    Secrets& operator=(const Secrets&) = delete;
    ~Secrets() { secure_clear(this, sizeof *this); }
};

} // namespace

// For example, -1 and 3 both become 10, 4 and 31 stay as they are, and 32 is refused.
std::optional<int> effective_cost(std::int32_t requested_cost) {
    if (requested_cost < minimum_cost) {
        return fallback_cost;
    }
    if (requested_cost > maximum_cost) {
        return std::nullopt;
    }
    return static_cast<int>(requested_cost);
}

std::string cost_error_message(std::int32_t requested_cost) {
    // The longest 32-bit number takes 11 characters and the whole message then 56, so the text is
    // not cut short and length is the true count.
    char text[96];
    const int length =
        std::snprintf(text, sizeof text, "bcrypt: cost %d is outside allowed range (%d,%d)",
                      static_cast<int>(requested_cost), minimum_cost, maximum_cost);
    return std::string(text, static_cast<std::size_t>(length));
}

HashLine hash_with_salt(std::span<const unsigned char> password, int cost, const Salt& salt) {
    // No fallback is applied here: a cost of 3, which generate would turn into 10, throws.
    if (cost < minimum_cost || cost > maximum_cost) {
        throw std::invalid_argument(cost_error_message(cost));
    }

    Secrets secrets;
    detail::bcrypt_key_words(password.data(), password.size(), secrets.key);
    for (std::size_t i = 0; i < detail::salt_words; ++i) {
        // Salt bytes are read big-endian, so 01 02 03 04 becomes 0x01020304. Widening to 32 bits
        // before the shift keeps a high first byte out of a signed int's sign bit.
        secrets.salt[i] = std::uint32_t{salt[4 * i]} << 24 | std::uint32_t{salt[4 * i + 1]} << 16 |
                          std::uint32_t{salt[4 * i + 2]} << 8 | std::uint32_t{salt[4 * i + 3]};
    }

    detail::eks_blowfish_setup(secrets.state, secrets.key, secrets.salt, cost);

    for (int i = 0; i < detail::ctext_words; ++i) {
        secrets.ctext[i] = magic_words[i];
    }
    detail::encrypt_ctext_64(secrets.state, secrets.ctext);
    for (std::size_t i = 0; i < std::size(secrets.ctext); ++i) {
        const std::uint32_t word = secrets.ctext[i];
        // Words go back to bytes in the same big-endian order whatever the machine's own; the last
        // of the 24 bytes is left out of the encoding below.
        secrets.output[4 * i] = static_cast<unsigned char>(word >> 24);
        secrets.output[4 * i + 1] = static_cast<unsigned char>(word >> 16);
        secrets.output[4 * i + 2] = static_cast<unsigned char>(word >> 8);
        secrets.output[4 * i + 3] = static_cast<unsigned char>(word);
    }

    HashLine line{};
    line[0] = '$';
    line[1] = '2';
    line[2] = 'a';
    line[3] = '$';
    // The cost takes two digits, so 4 is written "04"; the range check above keeps it from needing
    // a third.
    line[4] = static_cast<char>('0' + cost / 10);
    line[5] = static_cast<char>('0' + cost % 10);
    line[6] = '$';
    const std::span<char> rest(line.data() + prefix_size, hash_line_size - prefix_size);
    base64_encode(salt, rest.first(salt_chars));
    base64_encode(std::span<const unsigned char>(secrets.output, hash_bytes),
                  rest.subspan(salt_chars));
    return line;
}

HashResult generate(std::span<const unsigned char> password, std::int32_t requested_cost,
                    const SaltSource& salt_source) {
    HashResult result;
    const std::optional<int> cost = effective_cost(requested_cost);
    if (!cost) {
        result.error = cost_error_message(requested_cost);
        return result;
    }
    // Calling an empty std::function would throw, so this case is reported as an ordinary error
    // instead.
    if (!salt_source) {
        result.error = "bcrypt: no salt source";
        return result;
    }

    Salt salt{};
    // Declared after the salt and therefore destroyed before it, so the reference is still valid
    // when the clearing runs, also if the source or the hashing throws.
    struct ClearSalt {
        Salt& salt;
        ~ClearSalt() { secure_clear_object(salt); }
    } clear_salt{salt};

    if (std::optional<std::string> failure = salt_source(salt)) {
        // An empty reason would read as success; never let a failure pass as one.
        result.error =
            failure->empty() ? std::string("bcrypt: the salt source failed") : std::move(*failure);
        return result;
    }
    result.line = hash_with_salt(password, *cost, salt);
    return result;
}

} // namespace pwmill::bcrypt
