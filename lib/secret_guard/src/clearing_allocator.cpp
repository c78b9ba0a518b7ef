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
// has neither aligned_alloc nor malloc_usable_size). A stricter alignment than malloc's is found
// inside a larger block, which is why the header records the block's start.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "pwmill/secret_guard/clearing_allocator.hpp"
#include "pwmill/secret_guard/secret_guard.hpp"

namespace {

struct Header {
    void* block;
    std::size_t length;
};

// Larger than the blocks malloc keeps in per-size caches (glibc's tcache ends at 1 KiB) and smaller
// than those it maps on their own (128 KiB): given back, it joins the heap's free space, which the
// runtime's small allocation for the exception is then cut from.
constexpr std::size_t out_of_memory_reserve_size = std::size_t{16} * 1024;
std::atomic<void*> out_of_memory_reserve{nullptr};

// Assumes of malloc only what every malloc gives: blocks aligned for a pointer.
constexpr std::size_t malloc_alignment = alignof(Header);
constexpr auto default_alignment = std::align_val_t{__STDCPP_DEFAULT_NEW_ALIGNMENT__};

// The malloc block for `size` bytes at `alignment` (a power of two, as the language requires):
// room for the header, and for moving from malloc's alignment up to the one asked for. Zero when
// the length cannot be represented: the slack cannot overflow (alignment is at most half the
// address space), the sum can.
std::size_t block_length(std::size_t size, std::size_t alignment) {
    const std::size_t slack = sizeof(Header) + (alignment - malloc_alignment);
    return size > std::numeric_limits<std::size_t>::max() - slack ? 0 : slack + size;
}

// The block for `size` bytes at `requested` alignment, or null when malloc has none and there is
// no new-handler to make room. When malloc fails, the new-handler may free memory and have us try
// again; a length that cannot be represented fails at once, as no handler could make room for it.
void* allocate(std::size_t size, std::align_val_t requested) {
    const std::size_t alignment = std::max(static_cast<std::size_t>(requested),
                                           std::size_t{__STDCPP_DEFAULT_NEW_ALIGNMENT__});
    const std::size_t length = block_length(size, alignment);
    if (length == 0) {
        return nullptr;
    }
    void* block = nullptr;
    while ((block = std::malloc(length)) == nullptr) {
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            return nullptr;
        }
        handler();
    }
    // The first aligned address after the header, reached from the block itself rather than
    // cast back from an integer, so that the pointer keeps the block's provenance.
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t aligned = (address + sizeof(Header) + alignment - 1) & ~(alignment - 1);
    unsigned char* memory = static_cast<unsigned char*>(block) + (aligned - address);
    new (memory - sizeof(Header)) Header{block, length};
    return memory;
}

// The throwing forms, through the reserve that makes room for the exception.
void* allocate_or_throw(std::size_t size, std::align_val_t alignment) {
    if (void* memory = allocate(size, alignment)) {
        return memory;
    }
    pwmill::throw_out_of_memory();
}

// The nothrow forms behave as the throwing ones, handler included, with null for the exception.
// They throw nothing on their own: an exception needs memory, which is what is missing, and with
// the reserve spent (or never had) and the runtime's pool refused, throwing would end the program.
// Only a new-handler that throws is caught.
void* allocate_or_null(std::size_t size, std::align_val_t alignment) noexcept {
    try {
        return allocate(size, alignment);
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
    const Header header = *std::launder(
        reinterpret_cast<Header*>(static_cast<unsigned char*>(memory) - sizeof(Header)));
    pwmill::secure_clear(header.block, header.length);
    std::free(header.block);
}

} // namespace

namespace pwmill {

bool set_aside_out_of_memory_reserve() noexcept {
    if (out_of_memory_reserve.load() != nullptr) {
        return true;
    }
    void* block = std::malloc(out_of_memory_reserve_size);
    if (block == nullptr) {
        return false;
    }
    void* expected = nullptr;
    if (!out_of_memory_reserve.compare_exchange_strong(expected, block)) {
        std::free(block); // set aside meanwhile by another thread
    }
    return true;
}

void throw_out_of_memory() {
    std::free(out_of_memory_reserve.exchange(nullptr));
    throw std::bad_alloc();
}

} // namespace pwmill

void* operator new(std::size_t size) {
    return allocate_or_throw(size, default_alignment);
}
void* operator new[](std::size_t size) {
    return allocate_or_throw(size, default_alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_or_throw(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_or_throw(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, default_alignment);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, default_alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, alignment);
}

void operator delete(void* memory) noexcept {
    release(memory);
}
void operator delete[](void* memory) noexcept {
    release(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    release(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    release(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    release(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    release(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    release(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    release(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    release(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    release(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    release(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    release(memory);
}
