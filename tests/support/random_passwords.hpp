// Random passwords and salts for the comparisons with libxcrypt, from a fixed seed. Passwords use
// every byte value 1-255 (crypt stops at a zero byte), with extra weight on 0xff bytes, where
// bcrypt variants part ways, and on the lengths around the 72-byte limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "pwmill/bcrypt/bcrypt.hpp"

namespace pwmill::test_support {

class RandomPasswords {
public:
    // Lengths run from 0 to `longest`, which should lie past the 72-byte limit.
    RandomPasswords(std::uint64_t seed, std::size_t longest) : random_(seed), longest_(longest) {}

    std::string password() {
        // A third of the lengths sit right around the 72-byte limit.
        std::uniform_int_distribution<std::size_t> near_limit(70, 74);
        std::uniform_int_distribution<std::size_t> any_length(0, longest_);
        const std::size_t length = coin(1, 3) ? near_limit(random_) : any_length(random_);
        // Some passwords without 0xff, some with a few, some made mostly of it.
        std::uniform_int_distribution<int> share_of_ff(0, 2);
        const int ff_in_four = share_of_ff(random_) * 3 / 2; // 0, 1 or 3 chances in 4
        std::uniform_int_distribution<int> any_byte(1, 255);
        std::string text(length, '\0');
        for (char& c : text) {
            c = static_cast<char>(coin(ff_in_four, 4) ? 0xff : any_byte(random_));
        }
        return text;
    }

    bcrypt::Salt salt() {
        bcrypt::Salt salt;
        std::uniform_int_distribution<int> any_byte(0, 255);
        for (unsigned char& byte : salt) {
            byte = static_cast<unsigned char>(any_byte(random_));
        }
        return salt;
    }

private:
    bool coin(int chances, int out_of) {
        return std::uniform_int_distribution<int>(0, out_of - 1)(random_) < chances;
    }

    std::mt19937_64 random_;
    std::size_t longest_;
};

} // namespace pwmill::test_support
