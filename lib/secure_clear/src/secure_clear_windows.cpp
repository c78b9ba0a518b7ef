#include <windows.h>

#include "pwmill/secure_clear/secure_clear.hpp"

namespace pwmill {

void secure_clear(void* memory, std::size_t size) noexcept {
    if (memory == nullptr || size == 0) {
        return;
    }
    // Documented never to be optimised away.
    SecureZeroMemory(memory, size);
}

} // namespace pwmill
