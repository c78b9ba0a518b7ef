/*
 * Recomputes bcrypt lines with libxcrypt and explains how a given line differs. The cheap checks
 * of form come first, and the later ones rely on the length they establish.
 */
#include "hash_oracle.hpp"

#include <crypt.h>

#include <cstdio>
#include <memory>

namespace pwmill::test_support {

std::string libxcrypt_crypt(const std::string& password, const std::string& setting) {
    const auto data = std::make_unique<crypt_data>(); // zeroed, as crypt_rn wants it
    const char* line = crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof *data);
    // The line lies inside data, so it is copied before data is freed.
    return line == nullptr ? std::string() : std::string(line);
}

} // namespace pwmill::test_support

namespace pwmill::e2e {

std::string hash_mismatch(const std::string& line, const std::string& password, int cost) {
    static const std::string alphabet =
        "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Must come first: the fixed offsets below, up to encoded[52], need all 60 characters.
    if (line.size() != 61 || line.back() != '\n') {
        return "not one line of 60 characters and a line feed";
    }
    // Cost 4 gives "$2a$04$", seven characters and the terminator, which fill the array.
    char cost_field[8];
    std::snprintf(cost_field, sizeof cost_field, "$2a$%02d$", cost);
    if (line.compare(0, 7, cost_field) != 0) {
        return std::string("does not start with ") + cost_field;
    }
    // 22 characters of salt, then 31 of hash.
    const std::string encoded = line.substr(7, 53);
    if (encoded.find_first_not_of(alphabet) != std::string::npos) {
        return "characters outside the bcrypt alphabet";
    }
    // The salt's last character carries 2 data bits, the hash's last 4: the rest are zero.
    if (alphabet.find(encoded[21]) % 16 != 0 || alphabet.find(encoded[52]) % 4 != 0) {
        return "padding bits set";
    }
    // Skips "$2a$" and the line feed. The old hash stays on the end, so a correct line comes back
    // equal to its setting.
    const std::string setting = "$2b$" + line.substr(4, 56);
    const std::string recomputed = test_support::libxcrypt_crypt(password.substr(0, 72), setting);
    if (recomputed.empty()) {
        return "libxcrypt refuses the setting";
    }
    if (setting != recomputed) {
        return "libxcrypt computes another hash";
    }
    return "";
}

} // namespace pwmill::e2e
