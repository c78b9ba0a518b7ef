// The clearing allocator (lib/secret_guard/src/clearing_allocator.cpp), linked into this program,
// in every form: the alignment asked for, the new-handler when malloc fails, and failure as
// std::bad_alloc or a null pointer, never a short block, for a size that cannot be had. Built
// under the sanitizers too, where AddressSanitizer checks each block's bounds and that every
// delete finds a block its own new made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <new>
#include <span>
#include <string>

#include "allocation_forms.hpp"

namespace pwmill::allocation_testing {
namespace {

constexpr std::size_t largest_size = std::numeric_limits<std::size_t>::max();
// More than any address space can hold, yet far enough below the largest size that adding a
// header cannot wrap: here it is malloc that fails.
constexpr std::size_t impossible_size = largest_size / 2;

::testing::Message describe(const Form& form, std::size_t size) {
    return ::testing::Message() << form.name << ", alignment " << form.alignment << ", size "
                                << size;
}

// How a request that cannot be met ends: "bad_alloc", "null", or "a block" when it did not fail.
std::string outcome(const Form& form, std::size_t size) {
    try {
        const std::span<unsigned char> bytes = form.allocate(size);
        if (bytes.data() == nullptr) {
            return "null";
        }
        form.release(bytes);
        return "a block";
    } catch (const std::bad_alloc&) {
        return "bad_alloc";
    }
}

std::string expected_failure(const Form& form) {
    return form.nothrow ? "null" : "bad_alloc";
}

TEST(AllocationForms, GiveAlignedBlocksThatHoldWhatWasAskedFor) {
    for (const Form& form : all_forms()) {
        for (const std::size_t size : {0, 1, 24, 100, 5000}) {
            SCOPED_TRACE(describe(form, size));
            // Two blocks alive at once, each filled: neither's bookkeeping may lie in the other.
            const std::span<unsigned char> first = form.allocate(size);
            const std::span<unsigned char> second = form.allocate(size);
            ASSERT_NE(first.data(), nullptr);
            ASSERT_NE(second.data(), nullptr);
            EXPECT_NE(first.data(), second.data());
            for (const std::span<unsigned char> bytes : {first, second}) {
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % form.alignment, 0u);
            }
            std::fill(first.begin(), first.end(), 0xa5);
            std::fill(second.begin(), second.end(), 0x5a);
            EXPECT_EQ(std::count(first.begin(), first.end(), 0xa5), std::ssize(first));
            form.release(second);
            EXPECT_EQ(std::count(first.begin(), first.end(), 0xa5), std::ssize(first));
            form.release(first);
        }
    }
}

int handler_calls = 0;
constexpr int handler_patience = 3;

// A new-handler that can free nothing: it counts its calls and, at the last, uninstalls itself so
// that the allocation gives up.
void give_up_after_patience() {
    if (++handler_calls == handler_patience) {
        std::set_new_handler(nullptr);
    }
}

TEST(AllocationForms, CallTheNewHandlerWhileMallocFails) {
    for (const Form& form : operator_forms()) {
        SCOPED_TRACE(describe(form, impossible_size));
        handler_calls = 0;
        std::set_new_handler(give_up_after_patience);
        const std::string result = outcome(form, impossible_size);
        std::set_new_handler(nullptr);
        EXPECT_EQ(result, expected_failure(form));
        EXPECT_EQ(handler_calls, handler_patience);
    }
}

TEST(AllocationForms, FailWithoutWrappingWhenTheSizeCannotBeHad) {
    for (const Form& form : operator_forms()) {
        // The first is for malloc to refuse; the others are sizes that a header, or the room to
        // align within a block, would carry past the top of the address space.
        for (const std::size_t size :
             {impossible_size, largest_size, largest_size - 1, largest_size - sizeof(void*),
              largest_size - form.alignment, largest_size - 2 * form.alignment}) {
            SCOPED_TRACE(describe(form, size));
            EXPECT_EQ(outcome(form, size), expected_failure(form));
        }
    }
}

} // namespace
} // namespace pwmill::allocation_testing
