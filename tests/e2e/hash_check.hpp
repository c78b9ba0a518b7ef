// Checks a printed hash line with libxcrypt as the oracle.
#pragma once

#include <string>

#include "printable.hpp"

namespace pwmill::e2e {

using test_support::printable;

// The line's form (60 characters and a line feed, "$2a$", the cost, the alphabet, zero padding
// bits), and libxcrypt recomputing the same line from its salt. "$2b$" is the correct algorithm,
// and bcrypt reads at most 72 bytes of a password.
void expect_hash_of(const std::string& line, const std::string& password, int cost);

} // namespace pwmill::e2e
