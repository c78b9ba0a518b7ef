// The program's own allocation functions: every block is cleared before it goes back to the C
// library. Strings that hold a password, or a message quoting it, are built, copied and freed in
// many places (the option parser's messages among them); clearing here reaches all of them.
//
// Every form is replaced, not only the two the program calls itself: the standard library's own
// versions of the others (aligned, nothrow) would free without clearing, and under the sanitizers
// a block from their nothrow new would reach our delete with no header in front of it.
//
// Each block carries a header just before the caller's bytes, saying where the malloc block
// starts and how long it is, so that clearing and freeing need nothing from the platform (mingw
// has neither aligned_alloc nor malloc_usable_size). A stricter alignment is found inside a
// larger malloc block; the header then also says where that block starts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "pwmill/secure_clear/secure_clear.hpp"

namespace {

struct Header {
    void* block;
    std::size_t length;
};

// Assumes of malloc only what every malloc gives: blocks aligned for a pointer.
constexpr std::size_t malloc_alignment = alignof(Header);

// The block for `size` bytes at `alignment` (a power of two, as the language requires), or null.
void* allocate(std::size_t size, std::size_t alignment) {
    if (alignment < __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
        alignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    }
    // Room for the header, and for moving from malloc's alignment up to the one asked for. This
    // sum cannot overflow (alignment is at most half the address space); the next one could.
    const std::size_t slack = sizeof(Header) + (alignment - malloc_alignment);
    if (size > std::numeric_limits<std::size_t>::max() - slack) {
        return nullptr;
    }
    const std::size_t length = slack + size;
    void* block = std::malloc(length);
    if (block == nullptr) {
        return nullptr;
    }
    const std::uintptr_t after_header = reinterpret_cast<std::uintptr_t>(block) + sizeof(Header);
    auto* memory = reinterpret_cast<unsigned char*>((after_header + alignment - 1) & ~(alignment - 1));
    new (memory - sizeof(Header)) Header{block, length};
    return memory;
}

// The throwing forms: when malloc fails, the new-handler may free memory and have us try again.
// A size that cannot be represented fails at once; no handler could make room for it.
void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    for (;;) {
        if (void* memory = allocate(size, alignment)) {
            return memory;
        }
        const std::size_t largest = std::numeric_limits<std::size_t>::max() / 2;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr || size > largest) {
            throw std::bad_alloc();
        }
        handler();
    }
}

// The nothrow forms behave as the throwing ones, handler included, with null for the exception.
void* allocate_or_null(std::size_t size, std::size_t alignment) noexcept {
    try {
        return allocate_or_throw(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The header alone says what to clear and free, so every delete form comes here whatever size
// or alignment it is told.
void release(void* memory) noexcept {
    if (memory == nullptr) {
        return;
    }
    const Header header = *reinterpret_cast<Header*>(static_cast<unsigned char*>(memory) - sizeof(Header));
    pwmill::secure_clear(header.block, header.length);
    std::free(header.block);
}

std::size_t to_size(std::align_val_t alignment) {
    return static_cast<std::size_t>(alignment);
}

} // namespace

// clang-format off
void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_or_throw(size, to_size(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_or_throw(size, to_size(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size, 0); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate_or_null(size, to_size(a)); }
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate_or_null(size, to_size(a)); }

void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { release(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { release(memory); }
// clang-format on
