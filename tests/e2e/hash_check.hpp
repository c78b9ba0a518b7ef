// Checks a printed hash line with libxcrypt as the oracle, inside a test.
#pragma once

#include <string>

#include "printable.hpp"

namespace pwmill::e2e {

using test_support::printable;

// A test failure unless `line` is a hash line of `password` at `cost` (see hash_mismatch).
void expect_hash_of(const std::string& line, const std::string& password, int cost);

} // namespace pwmill::e2e
