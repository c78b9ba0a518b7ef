// The revision a build's version line should carry, found without asking git: git may refuse a
// checkout (one owned by another user) and would then agree with a stamp that is wrong too.
#pragma once

#include <string>

namespace pwmill::e2e {

// The first seven hex digits of the commit checked out at `source_dir`, read from its .git files
// (a folder, or a worktree's "gitdir:" file; loose or packed refs); "0000000" when `source_dir`
// is not itself the top of a checkout, e.g. a source archive unpacked inside another one.
std::string checkout_revision(const std::string& source_dir);

} // namespace pwmill::e2e
