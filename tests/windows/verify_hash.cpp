// Checks that a file holds exactly one bcrypt hash line of a password at a cost, with the same
// oracle check as the test suite.
//
// Usage: pwmill_verify_hash <password> <cost> <file>; exits 0 on a match, 1 with the reason.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "hash_oracle.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pwmill_verify_hash <password> <cost> <file>\n");
        return 2;
    }
    std::ifstream file(argv[3], std::ios::binary);
    const std::string line{std::istreambuf_iterator<char>(file), {}};
    const std::string why = pwmill::e2e::hash_mismatch(line, argv[1], std::stoi(argv[2]));
    if (why.empty()) {
        return 0;
    }
    std::string shown;
    for (char c : line) {
        shown += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
    }
    std::fprintf(stderr, "verify_hash: %s: [%s]\n", why.c_str(), shown.c_str());
    return 1;
}
