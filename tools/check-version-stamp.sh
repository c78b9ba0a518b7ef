#!/usr/bin/env bash
# The version line's revision where asking git goes wrong. The steps:
#   - foreign-owner: a clone owned by another user (git refuses such a checkout unless told it is
#     safe) must still carry its commit. Handing the clone to another user needs root; without it
#     the step is skipped.
#   - enclosing-repository: the source tree unpacked inside another repository must carry 0000000,
#     not that repository's commit.
# Each builds the tool alone from that tree, in a folder of its own that goes away afterwards.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
source tools/steps.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# expect_revision SOURCE_FOLDER REVISION
expect_revision() {
  local build=$work/build-$RANDOM line
  cmake -S "$1" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPWMILL_BUILD_TESTS=OFF >/dev/null &&
    cmake --build "$build" -j2 || problem "the build failed" || return
  line=$("$build/pwmill" -version)
  [[ $line =~ ^pwmill\ [a-z0-9]+/[a-z0-9]+\ version\ $2\.[0-9]{8}\.[0-9]{6}$ ]] ||
    problem "'$line', expected revision $2" || return
  note "$line"
}

foreign_owner() {
  local commit
  [[ $(id -u) == 0 ]] || {
    skip "handing a checkout to another user needs root"
    return
  }
  # The commit is read here by its owner, in the project's own checkout.
  commit=$(git -C "$root" rev-parse HEAD) || problem "no commit in $root" || return
  git clone -q --no-local "$root" "$work/foreign" && git -C "$work/foreign" checkout -q "$commit" &&
    chown -R nobody: "$work/foreign" || problem "cannot make a checkout owned by nobody" || return
  expect_revision "$work/foreign" "${commit:0:7}"
}

enclosing_repository() {
  mkdir -p "$work/enclosing/pwmill" && git -C "$work/enclosing" init -q &&
    git -C "$work/enclosing" -c user.name=x -c user.email=x@example.org commit -q --allow-empty -m x &&
    git -C "$root" archive HEAD | tar -x -C "$work/enclosing/pwmill" ||
    problem "cannot unpack the tree inside another repository" || return
  expect_revision "$work/enclosing/pwmill" 0000000
}

step --about "a checkout owned by another user keeps its revision (root)" foreign-owner foreign_owner
step --about "an unpacked tree inside another repository says 0000000" enclosing-repository \
  enclosing_repository

run_steps "$@"
