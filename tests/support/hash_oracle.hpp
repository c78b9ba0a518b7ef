// libxcrypt, the one oracle of every bcrypt check of the tests: the unit and differential tests,
// the end-to-end table of every target, and the scripts, through pwmill_verify_hash. No test
// framework, so native helper programs share it with the test suite.
#pragma once

#include <string>

namespace pwmill::test_support {

// libxcrypt's crypt line for the password and the setting, or an empty text when it refuses the
// setting. crypt stops at a zero byte, as a password from a command line does.
std::string libxcrypt_crypt(const std::string& password, const std::string& setting);

} // namespace pwmill::test_support

namespace pwmill::e2e {

// Empty when `line` is a correct hash line of `password` at `cost`, else what is wrong with it:
// the line's form (60 characters and a line feed, "$2a$", the cost, the alphabet, zero padding
// bits), then libxcrypt recomputing the same line from its salt. "$2b$" is the correct
// algorithm, and bcrypt reads at most 72 bytes of a password.
std::string hash_mismatch(const std::string& line, const std::string& password, int cost);

} // namespace pwmill::e2e
