// The stack below the caller's frame is cleared only as far as it is mapped. A run that never went
// deeper left nothing further down, and below a small stack limit (ulimit -s) a touch past the
// mapping would end the process instead of growing the stack.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "pwmill/secret_guard/secret_guard.hpp"

namespace pwmill {
namespace {

// This frame's own locals below `here`, and the alignment of the cleared block.
constexpr std::size_t frame_slack = 256;

// How far below `here`, up to `wanted` bytes, the stack is mapped: mincore fails with ENOMEM on
// the first page that is not.
std::size_t mapped_depth(std::uintptr_t here, std::size_t wanted) {
    const long page_size = ::sysconf(_SC_PAGESIZE);
    const std::uintptr_t page = page_size > 0 ? static_cast<std::uintptr_t>(page_size) : 4096;
    std::uintptr_t lowest = here & ~(page - 1);
    while (here - lowest < wanted && lowest >= page) {
        unsigned char resident = 0;
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the page below the lowest one known mapped
        if (::mincore(reinterpret_cast<void*>(lowest - page), page, &resident) != 0) {
            break;
        }
        lowest -= page;
    }
    return std::min<std::size_t>(wanted, here - lowest);
}

} // namespace

// Not inlined, so that its frame lies below the caller's, where the caller's callees ran. The
// stores are volatile and no call follows the block, so nothing lands below it.
[[gnu::noinline]] void secure_clear_stack() {
    unsigned char marker = 0;
    const std::size_t depth = mapped_depth(reinterpret_cast<std::uintptr_t>(&marker),
                                           secure_clear_stack_size + frame_slack);
    if (depth <= frame_slack) {
        return;
    }
    const std::size_t size = depth - frame_slack;
    volatile unsigned char* block = static_cast<unsigned char*>(__builtin_alloca(size));
    for (std::size_t index = 0; index < size; ++index) {
        block[index] = 0;
    }
}

} // namespace pwmill
