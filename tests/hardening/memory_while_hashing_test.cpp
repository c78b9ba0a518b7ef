// While the program hashes, the password and its bcrypt key words lie only in memory that is
// locked (never swapped) and left out of core dumps: every copy found in its writable memory must
// be in a mapping whose VmFlags in /proc/PID/smaps carry both "lo" and "dd".
//
// A cost-16 run is stopped (SIGSTOP) at several points of its key schedule and searched through
// /proc/PID/mem; reading the memory of a process that is not dumpable takes root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "memory_search.hpp"
#include "program_under_test.hpp"

namespace pwmill::e2e {
namespace {

std::string program() {
    return test_support::program_under_test(PWMILL_BINARY);
}

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool writable = false;
    std::string name;
    std::string flags; // VmFlags, blank-separated, with a blank at each end
};

std::vector<Mapping> mappings(pid_t pid) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::vector<Mapping> found;
    std::string line;
    while (std::getline(smaps, line)) {
        if (line.rfind("VmFlags:", 0) == 0 && !found.empty()) {
            found.back().flags = line.substr(8) + " ";
            continue;
        }
        const std::size_t dash = line.find('-');
        const std::size_t blank = line.find(' ');
        if (dash == std::string::npos || blank == std::string::npos || dash > blank ||
            line.find(':') < blank) {
            continue; // a field line of the mapping before
        }
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, name;
        fields >> range >> permissions >> offset >> device >> inode;
        std::getline(fields >> std::ws, name);
        Mapping mapping;
        mapping.start =
            static_cast<std::uintptr_t>(std::stoull(range.substr(0, dash), nullptr, 16));
        mapping.end = static_cast<std::uintptr_t>(std::stoull(range.substr(dash + 1), nullptr, 16));
        mapping.writable = permissions.size() > 1 && permissions[1] == 'w';
        mapping.name = name.empty() ? "[anonymous]" : name;
        found.push_back(mapping);
    }
    return found;
}

// Every mapping, writable and not vvar, that holds a window of a secret, with its flags.
std::vector<std::string> unguarded_copies(pid_t pid, const std::vector<std::string>& secrets,
                                          int& guarded_copies) {
    std::vector<std::string> problems;
    const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    if (memory < 0) {
        ADD_FAILURE() << "cannot open the program's memory (root is needed)";
        return problems;
    }
    for (const Mapping& mapping : mappings(pid)) {
        if (!mapping.writable || mapping.name == "[vvar]") {
            continue;
        }
        std::string bytes(mapping.end - mapping.start, '\0');
        const ssize_t count =
            ::pread(memory, bytes.data(), bytes.size(), static_cast<off_t>(mapping.start));
        if (count <= 0) {
            continue; // guard pages cannot be read
        }
        bytes.resize(static_cast<std::size_t>(count));
        for (const std::string& secret : secrets) {
            for (std::size_t offset = 0; offset + window <= secret.size(); ++offset) {
                if (bytes.find(secret.substr(offset, window)) == std::string::npos) {
                    continue;
                }
                const bool guarded = mapping.flags.find(" lo ") != std::string::npos &&
                                     mapping.flags.find(" dd ") != std::string::npos;
                if (guarded) {
                    ++guarded_copies;
                } else {
                    problems.push_back(mapping.name + " (VmFlags:" + mapping.flags + ")");
                }
                break;
            }
        }
    }
    ::close(memory);
    return problems;
}

class MemoryWhileHashing : public ::testing::TestWithParam<std::size_t> {};

TEST_P(MemoryWhileHashing, SecretsOnlyInLockedUndumpedMemory) {
    if (::geteuid() != 0) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") {
            FAIL() << "needs root to read a process that is not dumpable";
        }
        GTEST_SKIP() << "needs root to read a process that is not dumpable";
    }
    const std::string password = random_password(GetParam());
    const std::vector<std::string> secrets = {password, key_words_in_memory(password)};
    std::string path = program();
    std::vector<std::string> arguments = {path, "-cost", "16", password};
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    int guarded_copies = 0;
    const auto started = std::chrono::steady_clock::now();
    // Well after the start, when the key schedule runs (it takes seconds at cost 16).
    for (int millisecond : {300, 900, 1800}) {
        std::this_thread::sleep_until(started + std::chrono::milliseconds(millisecond));
        ::kill(pid, SIGSTOP);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the program ended before " << millisecond << " ms";
        for (const std::string& where : unguarded_copies(pid, secrets, guarded_copies)) {
            ADD_FAILURE() << "at " << millisecond << " ms: a copy in " << where;
        }
        ::kill(pid, SIGCONT);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The search works: the password's bytes bcrypt reads, and its key words, were there to find.
    EXPECT_GE(guarded_copies, 3 * 2);
}

// Shorter than bcrypt's 72 bytes, and longer, where only the first 72 reach the region.
INSTANTIATE_TEST_SUITE_P(Passwords, MemoryWhileHashing, ::testing::Values(20, 200),
                         [](const auto& info) { return "Length" + std::to_string(info.param); });

} // namespace
} // namespace pwmill::e2e
