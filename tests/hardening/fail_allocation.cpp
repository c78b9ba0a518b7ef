// Preloaded into the program (LD_PRELOAD), it stands in for the C library's allocation functions:
// it numbers every call and makes the one the environment names (or every one from it on) return
// null, as a system out of memory would (fail_allocation.hpp says how it is told and what it
// records). Everything else is left to the C library's own allocator, reached by its exported
// __libc_* names: looking the functions up with dlsym would allocate, and so call back in here
// before it could answer. It also stands in for getrandom, to count the program's random reads
// and, when told, to make its random source one that would have to wait, or one that answers only
// a reader that waits, and only after a while.
//
// Nothing here may allocate, since it runs inside the allocator: the environment is read with
// getenv, the report is a file mapped with plain system calls.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>

#include "fail_allocation.hpp"

// The C library's allocator under its own names, which no preloaded library replaces.
// NOLINTBEGIN(bugprone-reserved-identifier): these are glibc's names, declared as it exports them
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

using pwmill::e2e::AllocationReport;

// The record lives here until the report file is mapped, and in the file from then on.
AllocationReport own_report{};
AllocationReport* report = &own_report;

std::uint64_t first_failing_call = 0; // 0: no call fails
bool every_call_after_fails = false;
bool random_would_wait = false;
std::uint64_t random_blocks_seconds = 0; // 0: not so

// Unarmed until the environment has been read, which happens once.
enum State : int { unarmed, arming, armed };
std::atomic<int> state{unarmed};

// A decimal number; anything else, an empty text included, is 0 (no call fails).
std::uint64_t number_in(const char* text) {
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    std::uint64_t number = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return 0;
        }
        number = number * 10 + static_cast<std::uint64_t>(*text - '0');
    }
    return number;
}

// Moves the record into the file PWMILL_ALLOCATION_REPORT names, where the test reads it even
// after a crash. The record stays in the process when the file cannot be had.
void map_report_file() {
    const char* path = std::getenv(pwmill::e2e::report_variable);
    if (path == nullptr || *path == '\0') {
        return;
    }
    const int file = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) {
        return;
    }
    void* mapping = MAP_FAILED;
    if (::ftruncate(file, sizeof(AllocationReport)) == 0) {
        mapping =
            ::mmap(nullptr, sizeof(AllocationReport), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    }
    ::close(file);
    if (mapping != MAP_FAILED) {
        report = new (mapping) AllocationReport(own_report);
    }
}

// Reads the environment once, as soon as the C library has set it up: at the first allocation
// after that, or at the latest when this library's constructor runs. Before main, so no other
// thread can be allocating meanwhile.
void arm() {
    if (state.load(std::memory_order_acquire) != unarmed || environ == nullptr) {
        return;
    }
    int expected = unarmed;
    if (!state.compare_exchange_strong(expected, arming, std::memory_order_acq_rel)) {
        return;
    }
    if (const std::uint64_t one = number_in(std::getenv(pwmill::e2e::fail_one_variable))) {
        first_failing_call = one;
    } else if (const std::uint64_t from = number_in(std::getenv(pwmill::e2e::fail_from_variable))) {
        first_failing_call = from;
        every_call_after_fails = true;
    }
    random_would_wait = number_in(std::getenv(pwmill::e2e::random_waits_variable)) == 1;
    random_blocks_seconds = number_in(std::getenv(pwmill::e2e::random_blocks_variable));
    map_report_file();
    state.store(armed, std::memory_order_release);
}

[[gnu::constructor]] void arm_at_load() {
    arm();
    report->calls_while_loading = std::atomic_ref(report->calls).load(std::memory_order_relaxed);
}

// Numbers this call and says whether it is to fail.
bool fails() {
    arm();
    if (state.load(std::memory_order_acquire) != armed) {
        std::atomic_ref(report->unnumbered_calls).fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const std::uint64_t number =
        std::atomic_ref(report->calls).fetch_add(1, std::memory_order_relaxed) + 1;
    const bool fail =
        first_failing_call != 0 &&
        (number == first_failing_call || (every_call_after_fails && number > first_failing_call));
    if (fail) {
        std::atomic_ref(report->failed).fetch_add(1, std::memory_order_relaxed);
    }
    return fail;
}

} // namespace

// A failed call behaves as the C library's does out of memory: null, errno ENOMEM, and a block
// given to realloc left as it was.
extern "C" {

void* malloc(std::size_t size) noexcept {
    if (fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    if (fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}

void* realloc(void* memory, std::size_t size) noexcept {
    if (fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(memory, size);
}

// The C library's own reallocarray calls its realloc directly, past this one.
void* reallocarray(void* memory, std::size_t count, std::size_t size) noexcept {
    std::size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(memory, total);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    if (fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    if (fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** memory, std::size_t alignment, std::size_t size) noexcept {
    // The C library's checks, which come before any allocation.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0) {
        return EINVAL;
    }
    if (fails()) {
        return ENOMEM;
    }
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr) {
        return ENOMEM;
    }
    *memory = block;
    return 0;
}

void* valloc(std::size_t size) noexcept {
    if (fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_valloc(size);
}

void* pvalloc(std::size_t size) noexcept {
    if (fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_pvalloc(size);
}

// The kernel's call itself, by number: the C library's getrandom is the one this replaces. Declared
// as the C library does, without noexcept: it is a cancellation point.
ssize_t getrandom(void* buffer, std::size_t length, unsigned int flags) {
    arm();
    const bool at_once = (flags & GRND_NONBLOCK) != 0;
    std::atomic_ref(at_once ? report->random_reads_at_once : report->random_reads_waiting)
        .fetch_add(1, std::memory_order_relaxed);
    // The reads that may not wait are refused until the program has asked this often, as a
    // generator still being seeded would refuse them; a read that may wait is answered after a
    // short while.
    if (random_blocks_seconds != 0) {
        if (at_once) {
            errno = EAGAIN;
            return -1;
        }
        const timespec wait{.tv_sec = static_cast<std::time_t>(random_blocks_seconds),
                            .tv_nsec = 0};
        // A signal handled meanwhile cuts the sleep short; sleep on for what is left, as the
        // kernel restarts the read it stands for.
        timespec left = wait;
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    } else if (random_would_wait) {
        if (at_once) {
            if (std::atomic_ref(report->random_reads_at_once).load(std::memory_order_relaxed) <=
                pwmill::e2e::refused_random_reads) {
                errno = EAGAIN;
                return -1;
            }
        } else {
            const timespec wait{.tv_sec = 0, .tv_nsec = 50'000'000};
            ::nanosleep(&wait, nullptr);
        }
    }
    return ::syscall(SYS_getrandom, buffer, length, flags);
}

} // extern "C"
