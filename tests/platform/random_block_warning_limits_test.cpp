// The warning beside a random read that has to wait, in a process with little address space to
// spare: too little for a thread's stack, enough for the warning's text. Linux: the limit is set
// in a child process, from the size /proc/self/statm gives.
#include "pwmill/platform/random_source.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pwmill::platform {
namespace {

using namespace std::chrono_literals;

// Well below the smallest stack a thread is given (8 MiB by default, the stack limit otherwise).
constexpr std::size_t spare_address_space = std::size_t{2} * 1024 * 1024;

std::size_t address_space_in_use() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Runs a read that waits 300 ms, with a warning due after 20 ms, in a child whose address space
// may grow by spare_address_space only; returns what the child wrote as its warning.
std::string warning_with_little_address_space() {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        const rlimit limit{address_space_in_use() + spare_address_space,
                           address_space_in_use() + spare_address_space};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            ::_exit(3);
        }
        const auto started = std::chrono::steady_clock::now();
        const RandomSource source{
            .name = "testsource",
            .read = [](std::span<unsigned char>) -> std::optional<std::string> { return "waited"; },
            .read_without_waiting =
                [started](std::span<unsigned char> destination) -> ImmediateRead {
                if (std::chrono::steady_clock::now() - started < 300ms) {
                    return {.would_wait = true, .failure = std::nullopt};
                }
                std::fill(destination.begin(), destination.end(), 0xab);
                return {};
            }};
        std::array<unsigned char, 16> bytes{};
        const std::optional<std::string> error =
            read_with_block_warning(source, bytes, 20ms, [&](std::string_view warning) {
                [[maybe_unused]] const ssize_t written =
                    ::write(pipe_ends[1], warning.data(), warning.size());
            });
        ::_exit(error.has_value() || bytes[15] != 0xab ? 4 : 0);
    }
    ::close(pipe_ends[1]);
    std::string warning;
    std::array<char, 256> buffer{};
    for (ssize_t count; (count = ::read(pipe_ends[0], buffer.data(), buffer.size())) > 0;) {
        warning.append(buffer.data(), static_cast<std::size_t>(count));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child wait status " << status;
    return warning;
}

TEST(BlockWarningTest, ComesWithTooLittleAddressSpaceForAThread) {
    EXPECT_EQ(warning_with_little_address_space(),
              "testsource: blocked for 60 seconds waiting to read random data from the kernel");
}

} // namespace
} // namespace pwmill::platform
