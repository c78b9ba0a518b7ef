// The program's random read when the kernel's generator is still to be seeded, as early in a
// system's life: the read without waiting is refused every time, and only a read that waits is
// answered (on Linux it is the one that seeds the generator for its caller). The program must make
// that read, and warn once if it has waited for a minute, whatever signals, limits and alarm its
// caller left it. The failer library stands in for getrandom (fail_allocation.hpp).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_table.hpp"
#include "child_process.hpp"
#include "fail_allocation.hpp"
#include "hash_check.hpp"
#include "program_under_test.hpp"

namespace pwmill::e2e {
namespace {

const std::string program = test_support::program_under_test(PWMILL_BINARY);
const std::string failer = PWMILL_FAIL_ALLOCATION_LIBRARY;
constexpr int cost = 4;
const std::string password = "seeded-late-7Qx";

// Headroom above the program's own address space: enough for its output and the warning, far too
// little for a thread's stack (8 MiB by default).
constexpr unsigned long long headroom = 4ULL * 1024 * 1024;

ChildOptions blocked_for(unsigned seconds) {
    ChildOptions options;
    options.replace_environment = true;
    options.environment = {"LD_PRELOAD=" + failer,
                           std::string(random_blocks_variable) + "=" + std::to_string(seconds)};
    // A program that never makes the waiting read would wait for ever.
    options.kill_after_seconds = seconds + 30;
    return options;
}

// VmPeak of process `pid`, in bytes, read once it has had a second to reach its random read.
struct PeakProbe {
    unsigned long long bytes = 0;
};

void read_peak(int pid, void* context) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmPeak:", 0) == 0) {
            std::istringstream fields(line.substr(7));
            unsigned long long kib = 0;
            fields >> kib;
            static_cast<PeakProbe*>(context)->bytes = kib * 1024;
        }
    }
}

std::string describe(const ChildResult& run) {
    return "status " + std::to_string(run.status) + ", signal " + std::to_string(run.signal) +
           ", error \"" + printable(run.error) + "\"";
}

// Answered after a few seconds: the hash, right, and not a word on standard error.
TEST(RandomWait, WaitingReadIsMadeAndAnswered) {
    PeakProbe peak;
    const ChildResult run =
        run_child_with_observer(program, {program, "-cost", std::to_string(cost), password},
                                blocked_for(3), read_peak, &peak);
    ASSERT_EQ(run.signal, 0) << "the waiting read was never made: " << describe(run);
    EXPECT_EQ(run.status, cases::status_of(cases::Kind::hash)) << describe(run);
    EXPECT_EQ(run.error, "");
    expect_hash_of(run.output, password, cost);
    EXPECT_GT(peak.bytes, 0U) << "no VmPeak read";
}

// Answered after more than a minute, whatever the caller left of signals and limits: exactly one
// warning, and the hash, right. The warning is the program's own: it does not depend on a signal
// the caller may block, ignore or have no queue for, and it needs no stack or address space
// beyond what the program has. A caller's alarm keeps its meaning: it ends the program, which
// has said nothing. The runs go at once, each held in its read for the same time.
struct HeldRead {
    const char* name;
    void (*set_up)(ChildOptions& options, unsigned long long peak);
    bool ends_by_callers_alarm = false;
};

constexpr unsigned held_seconds = 66;
constexpr unsigned callers_alarm_seconds = 20;

const HeldRead held_reads[] = {
    {"Plain", [](ChildOptions&, unsigned long long) {}},
    {"AlarmBlocked",
     [](ChildOptions& options, unsigned long long) { options.blocked_signals = {SIGALRM}; }},
    {"AlarmIgnored",
     [](ChildOptions& options, unsigned long long) { options.ignored_signals = {SIGALRM}; }},
    {"NoSignalQueue",
     [](ChildOptions& options, unsigned long long) { options.no_signal_queue = true; }},
    {"SmallStack", [](ChildOptions& options, unsigned long long) { options.stack_limit_kib = 64; }},
    {"LittleAddressSpace",
     [](ChildOptions& options, unsigned long long peak) {
         options.address_space_limit = peak + headroom;
     }},
    {"CallersAlarm",
     [](ChildOptions& options, unsigned long long) {
         options.alarm_seconds = callers_alarm_seconds;
     },
     true},
};

TEST(RandomWait, WarnsOnceAfterAMinuteWhateverTheCallerLeft) {
    PeakProbe peak;
    run_child_with_observer(program, {program, "-cost", std::to_string(cost), password},
                            blocked_for(3), read_peak, &peak);
    ASSERT_GT(peak.bytes, 0U) << "the program's own address space could not be read";

    std::vector<ChildResult> runs(std::size(held_reads));
    std::vector<std::thread> running;
    for (std::size_t index = 0; index < runs.size(); ++index) {
        ChildOptions options = blocked_for(held_seconds);
        held_reads[index].set_up(options, peak.bytes);
        running.emplace_back([&runs, index, options] {
            runs[index] =
                run_child(program, {program, "-cost", std::to_string(cost), password}, options);
        });
    }
    for (std::thread& run : running) {
        run.join();
    }
    for (std::size_t index = 0; index < runs.size(); ++index) {
        const HeldRead& held = held_reads[index];
        const ChildResult& run = runs[index];
        SCOPED_TRACE(held.name);
        if (held.ends_by_callers_alarm) {
            EXPECT_EQ(run.signal, SIGALRM) << describe(run);
            EXPECT_EQ(run.error, "");
            EXPECT_EQ(run.output, "");
            continue;
        }
        ASSERT_EQ(run.signal, 0) << describe(run);
        EXPECT_EQ(run.status, cases::status_of(cases::Kind::hash)) << describe(run);
        EXPECT_EQ(
            run.error,
            "getrandom: blocked for 60 seconds waiting to read random data from the kernel\n");
        expect_hash_of(run.output, password, cost);
    }
}

} // namespace
} // namespace pwmill::e2e
