// No copy of the password, and none of its bcrypt key words, is left anywhere in the program's
// writable memory when it exits: every thread's stack, the heap, every anonymous or data mapping.
//
// The program runs under ptrace and is stopped at its exit (PTRACE_O_TRACEEXIT), when its memory
// is complete and no longer changes; the test then reads /proc/PID/mem. A hashing run blanks the
// password in its argument block too; other outcomes may leave the block as the kernel wrote it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace pwmill::e2e {
namespace {

// The program under test; PWMILL_PROGRAM names another build of it (a release executable).
std::string program() {
    const char* other = std::getenv("PWMILL_PROGRAM");
    return other != nullptr && *other != '\0' ? other : PWMILL_BINARY;
}

// Any copy of eight bytes in a row counts: the leftovers seen in practice are register-sized
// pieces, not whole passwords. Random letters make a chance match in a few MiB negligible.
constexpr std::size_t window = 8;

std::string random_password(std::size_t size) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string password(size, '\0');
    for (char& c : password) {
        c = alphabet[pick(device)];
    }
    return password;
}

// bcrypt's key: the password and a zero byte, read cyclically into 18 big-endian words. In
// memory on a little-endian machine each word holds its four bytes reversed.
std::string key_words_in_memory(const std::string& password) {
    const std::string key = password + '\0';
    std::string words;
    std::size_t position = 0;
    for (int word = 0; word < 18; ++word) {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = value << 8 | static_cast<unsigned char>(key[position]);
            position = (position + 1) % key.size();
        }
        for (int i = 0; i < 4; ++i) {
            words.push_back(static_cast<char>(value >> (8 * i)));
        }
    }
    return words;
}

struct Region {
    std::uintptr_t start;
    std::uintptr_t end;
    std::string name;
};

std::vector<Region> writable_regions(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<Region> regions;
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, name;
        fields >> range >> permissions >> offset >> device >> inode;
        std::getline(fields >> std::ws, name);
        if (permissions.size() < 2 || permissions[1] != 'w' || name == "[vvar]") {
            continue;
        }
        const std::size_t dash = range.find('-');
        // The child is built for this test's own processor, so its addresses fit a pointer.
        regions.push_back(
            {static_cast<std::uintptr_t>(std::stoull(range.substr(0, dash), nullptr, 16)),
             static_cast<std::uintptr_t>(std::stoull(range.substr(dash + 1), nullptr, 16)),
             name.empty() ? "[anonymous]" : name});
    }
    return regions;
}

// The argument block's bounds: fields 48 and 49 of /proc/PID/stat.
std::pair<std::uintptr_t, std::uintptr_t> argument_block(pid_t pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
    // The command name (field 2) may hold blanks; count fields after its closing parenthesis.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    std::uintptr_t start = 0, end = 0;
    for (int number = 3; fields >> field; ++number) {
        if (number == 48) {
            start = std::stoull(field);
        } else if (number == 49) {
            end = std::stoull(field);
            break;
        }
    }
    return {start, end};
}

struct Finding {
    std::string what;
    std::string where;
};

// Reads every writable region of the stopped process and reports each window of a secret found.
std::vector<Finding> search_memory(pid_t pid,
                                   const std::vector<std::pair<std::string, std::string>>& secrets,
                                   bool skip_argument_block) {
    std::vector<Finding> findings;
    const auto [block_start, block_end] = argument_block(pid);
    const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    if (memory < 0) {
        ADD_FAILURE() << "cannot open the child's memory";
        return findings;
    }
    for (const Region& region : writable_regions(pid)) {
        std::string bytes(region.end - region.start, '\0');
        const ssize_t count =
            ::pread(memory, bytes.data(), bytes.size(), static_cast<off_t>(region.start));
        if (count <= 0) {
            continue; // guard pages and the like cannot be read
        }
        bytes.resize(static_cast<std::size_t>(count));
        if (skip_argument_block && block_start >= region.start && block_end <= region.end) {
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(block_start - region.start),
                      bytes.begin() + static_cast<std::ptrdiff_t>(block_end - region.start), '\0');
        }
        for (const auto& [what, secret] : secrets) {
            for (std::size_t offset = 0; offset + window <= secret.size(); ++offset) {
                const std::size_t at = bytes.find(secret.substr(offset, window));
                if (at != std::string::npos) {
                    std::ostringstream where;
                    where << region.name << " +0x" << std::hex << at << " (bytes " << std::dec
                          << offset << ".." << offset + window << ")";
                    findings.push_back({what, where.str()});
                    break;
                }
            }
        }
    }
    ::close(memory);
    return findings;
}

// Runs the program to its exit under ptrace and searches its memory there.
std::vector<Finding> run_and_search(const std::vector<std::string>& arguments,
                                    const std::string& password, bool skip_argument_block,
                                    int& exit_status) {
    std::vector<std::string> all = {program()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (std::string& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::vector<Finding> findings;
    int status = 0;
    ::waitpid(pid, &status, 0); // stopped by the exec
    if (!WIFSTOPPED(status)) {
        ADD_FAILURE() << "the program did not start under ptrace";
        return findings;
    }
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    bool searched = false;
    while (::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        int deliver = 0;
        if (status >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
            findings = search_memory(
                pid, {{"password", password}, {"bcrypt key words", key_words_in_memory(password)}},
                skip_argument_block);
            searched = true;
        } else {
            deliver = WSTOPSIG(status);
        }
        ::ptrace(PTRACE_CONT, pid, nullptr,
                 // NOLINTNEXTLINE(performance-no-int-to-ptr): ptrace takes the signal there
                 reinterpret_cast<void*>(static_cast<std::intptr_t>(deliver)));
    }
    EXPECT_TRUE(searched) << "the program was not stopped at its exit";
    exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return findings;
}

struct Case {
    const char* name;
    std::size_t password_size;
    // The arguments, with "PW" standing for the password.
    std::vector<std::string> arguments;
    int status;
    bool hashes; // a hashing run must leave even the argument block clean
};

const Case cases[] = {
    {"ShortPasswordHashed", 12, {"-cost", "4", "PW"}, 0, true},
    {"LongPasswordHashed", 110, {"-cost", "4", "PW", "ignored"}, 0, true},
    {"PasswordAfterTerminator", 40, {"-cost=4", "--", "PW"}, 0, true},
    {"PasswordAsUndefinedOption", 40, {"-cost", "4", "-PW"}, 2, false},
    {"PasswordAsCostValue", 40, {"-cost", "PW"}, 2, false},
    {"CostRefused", 40, {"-cost", "32", "PW"}, 1, false},
    {"VersionRequested", 40, {"-version", "PW"}, 0, false},
    {"HelpRequested", 40, {"-h", "PW"}, 0, false},
};

void PrintTo(const Case& test_case, std::ostream* out) {
    *out << test_case.name;
}

class MemoryAtExit : public ::testing::TestWithParam<Case> {};

TEST_P(MemoryAtExit, HoldsNoCopyOfThePassword) {
    const Case& test_case = GetParam();
    const std::string password = random_password(test_case.password_size);
    std::vector<std::string> arguments;
    for (const std::string& argument : test_case.arguments) {
        const std::size_t at = argument.find("PW");
        arguments.push_back(at == std::string::npos ? argument : argument.substr(0, at) + password);
    }
    int status = -1;
    const std::vector<Finding> findings =
        run_and_search(arguments, password, !test_case.hashes, status);
    EXPECT_EQ(status, test_case.status);
    for (const Finding& finding : findings) {
        ADD_FAILURE() << finding.what << " found in " << finding.where;
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, MemoryAtExit, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace pwmill::e2e
