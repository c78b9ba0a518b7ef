#include "pwmill/platform/console_text.hpp"

namespace pwmill::platform {

std::size_t console_piece(std::u16string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    const char16_t last = text[limit - 1];
    const bool splits_a_pair = last >= 0xd800 && last <= 0xdbff;
    return splits_a_pair ? limit - 1 : limit;
}

} // namespace pwmill::platform
