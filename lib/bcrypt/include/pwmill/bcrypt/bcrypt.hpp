// bcrypt password hashing ("$2a$" lines) with a salt from a caller-given source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pwmill::bcrypt {

inline constexpr int minimum_cost = 4;
inline constexpr int maximum_cost = 31;
// A cost below the minimum silently becomes this one.
inline constexpr int fallback_cost = 10;

inline constexpr std::size_t salt_size = 16;
// bcrypt reads no further into a password: longer ones that agree this far hash alike.
inline constexpr std::size_t password_bytes_used = 72;
inline constexpr std::size_t hash_line_size = 60;

using Salt = std::array<unsigned char, salt_size>;
using HashLine = std::array<char, hash_line_size>;

// Fills the whole span with cryptographically secure bytes, or returns the reason it could not.
using SaltSource = std::function<std::optional<std::string>(std::span<unsigned char> destination)>;

struct HashResult {
    HashLine line{};
    std::string error; // empty on success
    bool ok() const { return error.empty(); }
    std::string_view text() const { return {line.data(), line.size()}; }
};

// Applies the cost rule: below the minimum becomes the fallback, above the maximum is refused.
// Returns the cost to use, or nothing when refused.
std::optional<int> effective_cost(std::int32_t requested_cost);

// The error text for a refused cost.
std::string cost_error_message(std::int32_t requested_cost);

// The deterministic core: the "$2a$" line for this password, cost (already within range) and salt.
HashLine hash_with_salt(std::span<const unsigned char> password, int cost, const Salt& salt);

// Cost rule first (a refused cost draws nothing), then 16 salt bytes from the source, then hashing.
HashResult generate(std::span<const unsigned char> password, std::int32_t requested_cost,
                    const SaltSource& salt_source);

} // namespace pwmill::bcrypt
