// Checks that a file holds exactly one bcrypt hash line of a password at a cost: the line's form,
// then libxcrypt recomputing it with the same salt ("$2b$" is the correct algorithm, which "$2a$"
// lines are made with too; bcrypt reads at most 72 password bytes).
//
// Usage: verify_hash <password> <cost> <file>; exits 0 on a match, 1 with the reason otherwise.
#include <crypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const std::string alphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

int mismatch(const std::string& reason, const std::string& line) {
    std::string shown;
    for (char c : line) {
        shown += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
    }
    std::fprintf(stderr, "verify_hash: %s: [%s]\n", reason.c_str(), shown.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: verify_hash <password> <cost> <file>\n");
        return 2;
    }
    const std::string password = argv[1];
    const int cost = std::stoi(argv[2]);
    std::ifstream file(argv[3], std::ios::binary);
    const std::string line{std::istreambuf_iterator<char>(file), {}};

    if (line.size() != 61 || line.back() != '\n') {
        return mismatch("not one line of 60 characters and a line feed", line);
    }
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "$2a$%02d$", cost);
    if (line.compare(0, 7, prefix) != 0) {
        return mismatch(std::string("does not start with ") + prefix, line);
    }
    const std::string encoded = line.substr(7, 53);
    if (encoded.find_first_not_of(alphabet) != std::string::npos) {
        return mismatch("characters outside the bcrypt alphabet", line);
    }
    const std::string setting = "$2b$" + line.substr(4, 56);
    crypt_data data{};
    const char* recomputed = crypt_r(password.substr(0, 72).c_str(), setting.c_str(), &data);
    if (recomputed == nullptr || setting != recomputed) {
        return mismatch("libxcrypt computes another hash for [" + password + "]", line);
    }
    return 0;
}
