// Hash lines and salts as text, for the bcrypt tests and the comparisons with libxcrypt.
#pragma once

#include "pwmill/bcrypt/base64.hpp"
#include "pwmill/bcrypt/bcrypt.hpp"

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pwmill::bcrypt::testing {

inline std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The salt written in a hash line (the 22 characters after "$2a$NN$").
inline Salt salt_of(std::string_view line) {
    Salt salt{};
    if (line.size() < 29 || !base64_decode(line.substr(7, 22), salt)) {
        throw std::invalid_argument("bad salt in " + std::string(line));
    }
    return salt;
}

inline std::string salt_text(const Salt& salt) {
    std::string text(encoded_size(salt.size()), '?');
    base64_encode(salt, text);
    return text;
}

inline std::string hash_text(std::string_view password, int cost, const Salt& salt) {
    const HashLine line = hash_with_salt(bytes_of(password), cost, salt);
    return std::string(line.data(), line.size());
}

} // namespace pwmill::bcrypt::testing
