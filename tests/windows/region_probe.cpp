// Shows that the secret region's thread leaves nothing of its work on its stack: the system frees
// a thread's stack when the thread ends, so the last moment to look is the thread's own end. A
// TLS callback runs there, on the ending thread, after its start function has returned and while
// its stack still exists; it searches every committed page of that stack below its own frame
// (from the TIB's StackLimit up) for a marker the work wrote deep down.
//
// Two threads are watched: the region's, whose work fills 36 KiB of its stack with the marker,
// and, as a control that the search finds what is there, a plain thread doing the same.
//
// Usage: pwmill_region_probe
// Prints what the region's thread found its stack to be (for the record: wine commits it whole,
// Windows only its top) and, per thread, the copies of the marker left at its end; exits 0 when
// the region's thread left none and the plain one did, 1 otherwise.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>

#include "pwmill/secret_guard/secret_guard.hpp"

namespace {

constexpr unsigned char marker[16] = {'p', 'w', 'm', 'i', 'l', 'l',  '-',  'r',
                                      'e', 'g', 'i', 'o', 'n', 0xa5, 0x5a, 0x3c};
// Deeper than the 16 KiB the region used to clear below its frame, and within its commit.
constexpr std::size_t deep = std::size_t{36} * 1024;

std::atomic<DWORD> watched_thread{0};
// The watched thread's stack as it found it: reserved, and committed above StackLimit.
std::atomic<std::size_t> reserved{0};
std::atomic<std::size_t> committed{0};
std::atomic<long> marker_copies{-1}; // -1 until the watched thread's end has been searched

const NT_TIB* thread_block() {
#pragma GCC diagnostic push
    // GCC 12 misreads the segment-relative load inside NtCurrentTeb as an out-of-bounds read.
#pragma GCC diagnostic ignored "-Warray-bounds"
    return reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
#pragma GCC diagnostic pop
}

// The frames of this callback's callers (the thread's end) lie above the frame; everything the
// thread did before lies below, down to the lowest committed page.
void NTAPI on_thread_event(void*, DWORD reason, void*) {
    if (reason != DLL_THREAD_DETACH || GetCurrentThreadId() != watched_thread.load()) {
        return;
    }
    const auto* low = static_cast<const unsigned char*>(thread_block()->StackLimit);
    const auto* here = static_cast<const unsigned char*>(__builtin_frame_address(0)) - 1024;
    long copies = 0;
    for (const unsigned char* at = low; at + sizeof marker <= here; ++at) {
        copies += std::memcmp(at, marker, sizeof marker) == 0 ? 1 : 0;
    }
    marker_copies = copies;
}

} // namespace

// The C runtime's TLS directory runs every callback placed between its own start and end marks.
extern "C" {
extern const IMAGE_TLS_DIRECTORY _tls_used;
[[gnu::section(".CRT$XLY"), gnu::used]] const PIMAGE_TLS_CALLBACK pwmill_probe_callback =
    on_thread_event;
}

namespace {

// The marker, written where the work's deepest frames would be.
[[gnu::noinline]] void fill_deep() {
    unsigned char block[deep];
    for (std::size_t at = 0; at + sizeof marker <= sizeof block; at += sizeof marker) {
        std::memcpy(block + at, marker, sizeof marker);
    }
    __asm__ __volatile__("" : : "r"(block) : "memory");
}

void work(std::span<unsigned char>, void*) noexcept {
    watched_thread = GetCurrentThreadId();
    const auto* base = static_cast<const unsigned char*>(thread_block()->StackBase);
    const auto* limit = static_cast<const unsigned char*>(thread_block()->StackLimit);
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(limit, &info, sizeof info);
    reserved =
        static_cast<std::size_t>(base - static_cast<const unsigned char*>(info.AllocationBase));
    committed = static_cast<std::size_t>(base - limit);
    fill_deep();
}

DWORD WINAPI plain_thread(void*) {
    work({}, nullptr);
    return 0;
}

long watch(bool in_region) {
    marker_copies = -1;
    if (in_region) {
        if (!pwmill::run_in_secret_region(72, work, nullptr)) {
            return -2;
        }
    } else {
        const HANDLE thread = CreateThread(nullptr, 64 * 1024, plain_thread, nullptr, 0, nullptr);
        if (thread == nullptr) {
            return -2;
        }
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    return marker_copies.load();
}

} // namespace

int main() {
    // Referenced, so that the linker keeps the TLS directory the callback is listed in.
    std::printf("tls directory at %p\n", static_cast<const void*>(&_tls_used));
    const long region = watch(true);
    const std::size_t region_reserved = reserved;
    const std::size_t region_committed = committed;
    const long plain = watch(false);
    std::printf("region thread: stack of %lu KiB reserved, %lu KiB above its limit at the start\n",
                static_cast<unsigned long>(region_reserved / 1024),
                static_cast<unsigned long>(region_committed / 1024));
    std::printf("region thread: %ld copies of the marker left on its stack at its end\n", region);
    std::printf("plain thread: %ld copies of the marker left on its stack at its end\n", plain);
    return region == 0 && plain > 0 ? 0 : 1;
}
