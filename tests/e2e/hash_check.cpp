/*
 * Reports the text hash_mismatch returns, empty for a match, as a non-fatal failure quoting at
 * most 80 password characters.
 */
#include "hash_check.hpp"

#include <gtest/gtest.h>

#include "hash_oracle.hpp"

namespace pwmill::e2e {

void expect_hash_of(const std::string& line, const std::string& password, int cost) {
    EXPECT_EQ(hash_mismatch(line, password, cost), "")
        << "line " << printable(line) << ", password " << printable(password.substr(0, 80));
}

} // namespace pwmill::e2e
