// A printed hash line checked with libxcrypt as the oracle. No test framework, so the Windows
// checks' native helpers share it with the test suite.
#pragma once

#include <string>

namespace pwmill::e2e {

// Empty when `line` is a correct hash line of `password` at `cost`, else what is wrong with it:
// the line's form (60 characters and a line feed, "$2a$", the cost, the alphabet, zero padding
// bits), then libxcrypt recomputing the same line from its salt. "$2b$" is the correct
// algorithm, and bcrypt reads at most 72 bytes of a password.
std::string hash_mismatch(const std::string& line, const std::string& password, int cost);

} // namespace pwmill::e2e
