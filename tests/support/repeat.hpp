// A text made of one unit written a number of times, for passwords and lines of a given length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pwmill::test_support {

inline std::string repeat(std::string_view unit, std::size_t times) {
    std::string text;
    text.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

} // namespace pwmill::test_support
