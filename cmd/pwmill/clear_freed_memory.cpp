// The program's own allocation functions: every block is cleared before it goes back to the C
// library. Strings that hold a password, or a message quoting it, are built, copied and freed in
// many places (the option parser's messages among them); clearing here reaches all of them.
//
// Each block carries its size in a header, so the clearing needs nothing from the platform. The
// array and sized forms of the standard library call these two.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "pwmill/secure_clear/secure_clear.hpp"

namespace {

// Keeps the block that follows it aligned as malloc's own blocks are.
constexpr std::size_t header_size = alignof(std::max_align_t);

} // namespace

void* operator new(std::size_t size) {
    if (size > static_cast<std::size_t>(-1) - header_size) {
        throw std::bad_alloc();
    }
    auto* block = static_cast<unsigned char*>(std::malloc(header_size + size));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *reinterpret_cast<std::size_t*>(block) = size;
    return block + header_size;
}

void operator delete(void* memory) noexcept {
    if (memory == nullptr) {
        return;
    }
    unsigned char* block = static_cast<unsigned char*>(memory) - header_size;
    pwmill::secure_clear(block, header_size + *reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

void operator delete(void* memory, std::size_t) noexcept {
    operator delete(memory);
}
