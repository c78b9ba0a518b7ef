#include <cstring>

#include "pwmill/secret_guard/secret_guard.hpp"

namespace pwmill {

void secure_clear(void* memory, std::size_t size) noexcept {
    if (memory == nullptr || size == 0) {
        return;
    }
    std::memset(memory, 0, size);
    // An empty statement that, as far as the compiler knows, reads the cleared memory: the
    // memset above cannot be removed as a dead store, even when this call is inlined (LTO).
    __asm__ __volatile__("" : : "r"(memory) : "memory");
}

} // namespace pwmill
