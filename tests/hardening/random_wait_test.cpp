// The program's random read when the kernel's generator is still to be seeded, as early in a
// system's life: the read without waiting is refused every time, and only a read that waits is
// answered (on Linux it is the one that seeds the generator for its caller). The program must make
// that read, and warn once if it has waited for a minute, with no more address space than its
// own and a few MiB. The failer library stands in for getrandom (fail_allocation.hpp).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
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

// Answered after more than a minute, in an address space limited to what the program uses and a
// few MiB: exactly one warning, and the hash, right.
TEST(RandomWait, WarnsOnceAfterAMinuteWithLittleAddressSpace) {
    PeakProbe peak;
    run_child_with_observer(program, {program, "-cost", std::to_string(cost), password},
                            blocked_for(3), read_peak, &peak);
    ASSERT_GT(peak.bytes, 0U) << "the program's own address space could not be read";

    ChildOptions options = blocked_for(62);
    options.address_space_limit = peak.bytes + headroom;
    const ChildResult run =
        run_child(program, {program, "-cost", std::to_string(cost), password}, options);
    ASSERT_EQ(run.signal, 0) << describe(run);
    EXPECT_EQ(run.status, cases::status_of(cases::Kind::hash)) << describe(run);
    EXPECT_EQ(run.error,
              "getrandom: blocked for 60 seconds waiting to read random data from the kernel\n");
    expect_hash_of(run.output, password, cost);
}

} // namespace
} // namespace pwmill::e2e
