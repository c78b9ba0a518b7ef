// An ordinary user for the tests that run the program as one: a uid and gid that no account has,
// with every group dropped, no capability, and a copy of the program that such a user may run.
// Becoming that user takes root.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pwmill::e2e {

struct Identity {
    uid_t uid;
    gid_t gid;
};

// The first id from `first` on, below 62000, that no account and no group has: uid and gid the
// same number. A test that counts the processes of its user starts where no other test does.
std::optional<Identity> unused_identity(std::uint32_t first = 61'000);

// Drops every group and becomes `identity`, for good; the errno of the step that failed, or 0.
int become(const Identity& identity);

// Root can do it all; anyone else can test nothing here. CI runs the tests as root, so there the
// test fails; elsewhere it is skipped. The caller returns when the test has been skipped or failed
// (IsSkipped() or HasFatalFailure()).
void require_root(const std::string& why);

// A directory of the test's own, removed with everything in it.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(const std::string& prefix);
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    // Empty when the directory could not be made.
    const std::string& path() const { return path_; }
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

// A copy of a program in a directory that any user may enter: the build's own folder may be closed
// to other users.
class ProgramCopy {
public:
    explicit ProgramCopy(const std::string& program);

    // Empty when the copy could not be made; error() says why.
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    TemporaryDirectory folder_{"pwmill-program"};
    std::string path_;
    std::string error_;
};

} // namespace pwmill::e2e
