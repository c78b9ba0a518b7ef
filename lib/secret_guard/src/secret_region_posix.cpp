// One private mapping: a guard page, the work's stack, the workspace, a guard page. The work runs
// on a thread whose stack is that part of the mapping; the caller waits for it, so nothing runs
// beside it, and times the work's marked waits meanwhile (watched_wait.cpp). Once the thread has
// ended, the stack it was given is the caller's again: the caller clears the whole mapping (the
// thread's frames, the C library's thread descriptor and TLS at the stack's top, the workspace)
// before it gives it back. Where no thread can be had, the work runs on the caller's own stack,
// which is not locked and which main clears at exit.
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <span>

#include "pwmill/secret_guard/secret_guard.hpp"
#include "region_watch.hpp"

namespace pwmill {
namespace {

// Room for the hashing's frames (a few KiB) and what the C library keeps at the top of a thread's
// stack (its descriptor and static TLS), never less than the system's own minimum, which on some
// processors (arm64: 128 KiB) is far more than the work uses.
constexpr std::size_t wanted_stack_size = std::size_t{48} * 1024;

// The part of the stack that is locked: its top, where the descriptor lies and the work's frames
// go. With the workspace it stays within 64 KiB, the lock limit an ordinary user often has
// (RLIMIT_MEMLOCK on kernels before 5.16 and in many container runtimes), whatever the system's
// minimum stack is.
constexpr std::size_t locked_stack_size = std::size_t{44} * 1024;

std::size_t round_up(std::size_t size, std::size_t page) {
    return (size + page - 1) / page * page;
}

struct Task {
    SecretWork work;
    std::span<unsigned char> workspace;
    void* context;
};

void* run_task(void* argument) {
    const Task& task = *static_cast<const Task*>(argument);
    task.work(task.workspace, task.context);
    region_watch::work_done();
    return nullptr;
}

// The hashing thread's few allocations would make the C library open a malloc arena of its own
// (a large reservation, on every run); one arena serves a program where one thread runs at a
// time.
void keep_one_malloc_arena() {
#ifdef M_ARENA_MAX
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

// Runs the task on a thread whose stack is `stack`; false when no thread could be started.
bool run_on_stack(Task& task, std::span<unsigned char> stack) {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_t thread;
    bool started = ::pthread_attr_setstack(&attributes, stack.data(), stack.size()) == 0;
    if (started) {
        keep_one_malloc_arena();
        // A new thread starts with a copy of its creator's registers.
        secure_clear_registers();
        region_watch::start();
        started = ::pthread_create(&thread, &attributes, run_task, &task) == 0;
        if (!started) {
            region_watch::cancel();
        }
    }
    ::pthread_attr_destroy(&attributes);
    if (started) {
        region_watch::watch_until_done();
        ::pthread_join(thread, nullptr);
    }
    return started;
}

} // namespace

bool run_in_secret_region(std::size_t workspace_size, SecretWork work, void* context) {
    const long page_size = ::sysconf(_SC_PAGESIZE);
    const long minimum_stack = ::sysconf(_SC_THREAD_STACK_MIN);
    const std::size_t page = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
    const std::size_t stack_size = round_up(
        std::max(wanted_stack_size,
                 minimum_stack > 0 ? static_cast<std::size_t>(minimum_stack) : std::size_t{0}),
        page);
    const std::size_t workspace_pages = round_up(std::max<std::size_t>(workspace_size, 1), page);
    const std::size_t usable = stack_size + workspace_pages;
    const std::size_t total = usable + 2 * page;

    void* mapping = ::mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return false;
    }
    const std::span<unsigned char> region(static_cast<unsigned char*>(mapping) + page, usable);
    if (::mprotect(region.data(), region.size(), PROT_READ | PROT_WRITE) != 0) {
        ::munmap(mapping, total);
        return false;
    }
    // Both are best efforts: a system without them, or a lock limit too small, still gets the
    // work done.
    ::madvise(mapping, total, MADV_DONTDUMP);
    const std::span<unsigned char> locked =
        region.last(std::min(stack_size, round_up(locked_stack_size, page)) + workspace_pages);
    const bool is_locked = ::mlock(locked.data(), locked.size()) == 0;

    Task task{work, region.subspan(stack_size, workspace_size), context};
    if (!run_on_stack(task, region.first(stack_size))) {
        work(task.workspace, context);
    }

    secure_clear(region.data(), region.size());
    if (is_locked) {
        ::munlock(locked.data(), locked.size());
    }
    ::munmap(mapping, total);
    return true;
}

} // namespace pwmill
