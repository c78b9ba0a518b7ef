// bcrypt's key as it lies in memory, for the tests that search a program's memory for it: the
// password and a zero byte, read cyclically into 18 big-endian words, each held on a
// little-endian machine with its four bytes reversed. Header only: the Windows memory scan, built
// with no test framework, uses it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pwmill::test_support {

inline std::string key_words_in_memory(const std::string& password) {
    const std::string key = password + '\0';
    std::string words;
    std::size_t position = 0;
    for (int word = 0; word < 18; ++word) {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = value << 8 | static_cast<unsigned char>(key[position]);
            position = (position + 1) % key.size();
        }
        for (int i = 0; i < 4; ++i) {
            words.push_back(static_cast<char>(value >> (8 * i)));
        }
    }
    return words;
}

} // namespace pwmill::test_support
