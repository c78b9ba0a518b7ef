#include <windows.h>

#include "pwmill/secret_guard/secret_guard.hpp"

namespace pwmill {

void secure_clear(void* memory, std::size_t size) noexcept {
    if (memory == nullptr || size == 0) {
        return;
    }
    // Documented never to be optimised away.
    SecureZeroMemory(memory, size);
}

} // namespace pwmill
