// The nothrow forms of the clearing allocator when memory is gone: each returns null, whether the
// out-of-memory reserve is set aside or was never had, and with the C++ runtime's emergency pool
// for exceptions refused. Throwing there would end the program in std::terminate, as a
// std::bad_alloc could not be allocated.
//
// The program defines malloc itself and refuses every call from its start, so the runtime's pool,
// allocated as the runtime loads, is refused too; a forked child shows that, as a throw there ends
// in SIGABRT. glibc only (its __libc_malloc serves what is let through), and not under the
// sanitizers, whose malloc this would displace.
//
// Usage: nothrow_without_memory [reserve]. Exit status 0 when every form returned null.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <new>
#include <string_view>

#include "pwmill/secret_guard/clearing_allocator.hpp"

// NOLINTBEGIN(bugprone-reserved-identifier): glibc's name, declared as it exports it
extern "C" void* __libc_malloc(std::size_t size);
// NOLINTEND(bugprone-reserved-identifier)

namespace {

std::atomic<bool> memory_gone{true};

} // namespace

extern "C" void* malloc(std::size_t size) noexcept {
    if (memory_gone.load(std::memory_order_relaxed)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

namespace {

// A throw now must end the process: no memory for the exception, and no pool to take it from.
bool pool_refused() {
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            throw std::bad_alloc();
        } catch (const std::bad_alloc&) {
            ::_exit(0);
        }
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
           WTERMSIG(status) == SIGABRT;
}

int failures = 0;

void expect_null(const char* form, void* memory) {
    if (memory != nullptr) {
        std::fprintf(stderr, "%s returned memory while malloc has none\n", form);
        ++failures;
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool with_reserve = argc > 1 && std::string_view(argv[1]) == "reserve";
    if (with_reserve) {
        memory_gone = false;
        const bool set_aside = pwmill::set_aside_out_of_memory_reserve();
        memory_gone = true;
        if (!set_aside) {
            std::fputs("the reserve could not be set aside\n", stderr);
            return 1;
        }
    } else if (pwmill::set_aside_out_of_memory_reserve()) {
        std::fputs("a reserve was set aside while malloc has no memory\n", stderr);
        return 1;
    }
    if (!pool_refused()) {
        std::fputs("a throw did not end the process: the runtime's pool was not refused\n", stderr);
        return 1;
    }
    constexpr auto aligned = std::align_val_t{64};
    // Twice each: the first failure must not spend anything the second needs.
    for (int round = 0; round < 2; ++round) {
        expect_null("new (nothrow)", ::operator new(16, std::nothrow));
        expect_null("new[] (nothrow)", ::operator new[](16, std::nothrow));
        expect_null("aligned new (nothrow)", ::operator new(16, aligned, std::nothrow));
        expect_null("aligned new[] (nothrow)", ::operator new[](16, aligned, std::nothrow));
    }
    return failures == 0 ? 0 : 1;
}
