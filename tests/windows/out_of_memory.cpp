// Plays pwmill's out-of-memory ending with every allocation failing: the arguments leave the
// process's command lines and the runtime's copies, found without reading them into memory, and
// the one line is written, a console included. pwmill itself cannot be made to run out of memory
// at will under wine; this program calls the same two functions its main calls then, with the
// allocation functions replaced so that each one fails.
//
// Usage: pwmill_out_of_memory <argument>...
//
// Exits 1, as pwmill does out of memory, or 3 when an allocation was attempted (and failed) on
// the way. It waits a second before it ends, so that a watcher of its command lines sees them as
// they are left.
#include <windows.h>

#include <cstdlib>
#include <new>
#include <string_view>

#include "pwmill/platform/command_line.hpp"
#include "pwmill/platform/streams.hpp"

namespace {

bool allocation_fails = false;

void* allocate(std::size_t size) {
    if (allocation_fails) {
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

int main(int argc, char** argv) {
    constexpr std::string_view out_of_memory_line = "Error generating hash: out of memory\n";
    int status = 1;
    allocation_fails = true;
    try {
        pwmill::platform::conceal_all_arguments(argc, argv);
        pwmill::platform::write_standard_error(out_of_memory_line);
    } catch (const std::bad_alloc&) {
        status = 3;
    }
    allocation_fails = false;
    Sleep(1000);
    return status;
}
