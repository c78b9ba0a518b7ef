// Bytes rendered for failure messages and test names: printable ASCII stays, everything else
// (the backslash too, so that the rendering reads back one way) becomes \xhh.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace pwmill::test_support {

inline std::string printable(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
    }
    return out;
}

// Two lower-case hex digits a byte.
inline std::string hex(std::span<const unsigned char> bytes) {
    std::string text;
    for (unsigned char byte : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

} // namespace pwmill::test_support
