// libxcrypt as the oracle of the bcrypt comparisons. It gets the "$2b$" setting, the correct
// unsigned-byte algorithm (its "$2a$" deliberately deviates for some passwords with 0xff bytes),
// and the whole password: "$2b$" stops at 72 bytes itself, and crypt at a zero byte.
#pragma once

#include <cstdio>
#include <string>

#include "bcrypt_text.hpp"
#include "hash_oracle.hpp"
#include "pwmill/bcrypt/bcrypt.hpp"

namespace pwmill::test_support {

// libxcrypt's "$2b$" line for the password, or an empty text when it refuses the setting.
inline std::string libxcrypt_hash(const std::string& password, int cost, const bcrypt::Salt& salt) {
    char cost_field[8];
    std::snprintf(cost_field, sizeof cost_field, "$2b$%02d$", cost);
    const std::string setting = cost_field + bcrypt::testing::salt_text(salt);
    return libxcrypt_crypt(password, setting);
}

} // namespace pwmill::test_support
