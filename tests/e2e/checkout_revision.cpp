/*
 * Follows a checkout's .git entry to its git folder, reads HEAD there, and looks up the ref that
 * HEAD names unless it holds a commit id itself. A file that cannot be opened yields empty text,
 * which travels down to the single check at the end and becomes no_revision.
 */
#include "checkout_revision.hpp"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>

namespace pwmill::e2e {
namespace {

namespace fs = std::filesystem;

const std::string no_revision = "0000000";

std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool is_commit_id(const std::string& text) {
    // npos is far above 40, so all-hex text passes; so does an id with something after its 40th
    // digit.
    return text.size() >= 40 && text.find_first_not_of("0123456789abcdef") >= 40;
}

// A ref's commit: its loose file in the worktree's or the shared git folder, else packed-refs.
std::string resolve(const std::string& ref, const fs::path& git_dir, const fs::path& common_dir) {
    for (const fs::path& dir : {git_dir, common_dir}) {
        if (fs::is_regular_file(dir / ref)) {
            return first_line(dir / ref);
        }
    }
    std::ifstream packed(common_dir / "packed-refs");
    std::string line;
    while (std::getline(packed, line)) {
        std::istringstream fields(line);
        std::string id, name;
        // A "#" header line never matches a ref name, and a "^" line has one field, so its second
        // read fails.
        if (fields >> id >> name && name == ref) {
            return id;
        }
    }
    return {};
}

} // namespace

std::string checkout_revision(const std::string& source_dir) {
    const fs::path dot_git = fs::path(source_dir) / ".git";
    fs::path git_dir;
    if (fs::is_directory(dot_git)) {
        git_dir = dot_git;
    } else if (fs::is_regular_file(dot_git)) {
        const std::string pointer = first_line(dot_git);
        if (pointer.rfind("gitdir: ", 0) != 0) {
            return no_revision;
        }
        git_dir = fs::path(source_dir) / pointer.substr(8); // an absolute path replaces the base
    } else {
        return no_revision;
    }
    fs::path common_dir = git_dir;
    if (fs::is_regular_file(git_dir / "commondir")) {
        // Relative to the worktree's own folder: "../.." in .git/worktrees/x leads back to .git.
        common_dir = git_dir / first_line(git_dir / "commondir");
    }

    std::string head = first_line(git_dir / "HEAD");
    if (head.rfind("ref: ", 0) == 0) {
        head = resolve(head.substr(5), git_dir, common_dir);
    }
    return is_commit_id(head) ? head.substr(0, 7) : no_revision;
}

} // namespace pwmill::e2e
