// Every block the clearing allocator (lib/secret_guard/src/clearing_allocator.cpp) gives back
// reaches free already cleared, in every form. This program defines free itself, which takes
// precedence over the C library's, to look at each block on its way to glibc's own __libc_free:
// from the start of the malloc block to the end of the bytes the test filled, header and
// alignment padding included, every byte must be zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <malloc.h>
#include <span>
#include <string>
#include <vector>

#include "allocation_forms.hpp"

// NOLINTNEXTLINE(bugprone-reserved-identifier): glibc's free, exported under this name for wrappers
extern "C" void __libc_free(void* memory);

namespace {

// The bytes a test handed out and waits to see freed, and what free saw of them.
struct Watch {
    std::uintptr_t start = 0;
    std::size_t size = 0;
    int blocks_freed = 0;
    bool cleared = false;
};

Watch watch;

} // namespace

extern "C" void free(void* memory) noexcept {
    const auto block = reinterpret_cast<std::uintptr_t>(memory);
    if (memory != nullptr && watch.size != 0 && block <= watch.start &&
        watch.start + watch.size <= block + malloc_usable_size(memory)) {
        const auto* bytes = static_cast<const unsigned char*>(memory);
        ++watch.blocks_freed;
        watch.cleared = std::all_of(bytes, bytes + (watch.start + watch.size - block),
                                    [](unsigned char byte) { return byte == 0; });
    }
    __libc_free(memory);
}

namespace pwmill::allocation_testing {
namespace {

TEST(ClearedBlocks, EveryFormClearsItsBlockBeforeFreeingIt) {
    for (const Form& form : all_forms()) {
        for (const std::size_t size : {1, 100, 5000}) {
            SCOPED_TRACE(::testing::Message()
                         << form.name << ", alignment " << form.alignment << ", size " << size);
            const std::span<unsigned char> bytes = form.allocate(size);
            ASSERT_NE(bytes.data(), nullptr);
            std::fill(bytes.begin(), bytes.end(), 0xa5);
            watch = {reinterpret_cast<std::uintptr_t>(bytes.data()), bytes.size(), 0, false};
            form.release(bytes);
            const Watch seen = watch;
            watch = {};
            EXPECT_EQ(seen.blocks_freed, 1);
            EXPECT_TRUE(seen.cleared);
        }
    }
}

} // namespace
} // namespace pwmill::allocation_testing
