/*
 * Picks an unused uid and gid, turns the calling process into that user, and prepares a program
 * copy that user can run. The copy lives in a temporary directory owned by the same object, so it
 * disappears with it. Failures come back as an empty path, an errno or no value, not as a failed
 * test, except in the root check.
 */
#include "throwaway_user.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace pwmill::e2e {

namespace fs = std::filesystem;

std::optional<Identity> unused_identity(std::uint32_t first) {
    for (std::uint32_t id = first; id < 62'000; ++id) {
        if (::getpwuid(id) == nullptr && ::getgrgid(id) == nullptr) {
            return Identity{id, id};
        }
    }
    return std::nullopt;
}

int become(const Identity& identity) {
    // The order matters: once setuid has given up root, the process may no longer drop groups or
    // change its gid.
    if (::setgroups(0, nullptr) != 0 || ::setgid(identity.gid) != 0 ||
        ::setuid(identity.uid) != 0) {
        return errno;
    }
    return 0;
}

void require_root(const std::string& why) {
    if (::geteuid() == 0) {
        return;
    }
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true") {
        FAIL() << "needs root, " << why << "; CI runs the tests as root";
    }
    GTEST_SKIP() << "needs root, " << why;
}

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp writes the chosen name over the X's in `pattern`; path_ is set only on success, so
    // the destructor never removes a directory that was not made.
    if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

TemporaryDirectory::~TemporaryDirectory() {
    if (!path_.empty()) {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
}

std::vector<std::string> TemporaryDirectory::entries() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(path_, error)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

ProgramCopy::ProgramCopy(const std::string& program) {
    if (folder_.path().empty()) {
        error_ = "cannot make a temporary directory";
        return;
    }
    const std::string copy = folder_.path() + "/pwmill";
    std::error_code error;
    fs::copy_file(program, copy, error);
    if (error) {
        error_ = "cannot copy " + program + ": " + error.message();
        return;
    }
    // mkdtemp makes the directory with mode 0700, so both it and the copy must be opened to
    // others.
    if (::chmod(copy.c_str(), 0755) != 0 || ::chmod(folder_.path().c_str(), 0755) != 0) {
        error_ = "cannot open " + copy + " to other users";
        return;
    }
    path_ = copy;
}

} // namespace pwmill::e2e
