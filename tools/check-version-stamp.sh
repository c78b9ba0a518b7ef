#!/usr/bin/env bash
# The version line's revision where asking git goes wrong: a clone owned by another user (git
# refuses such a checkout unless told it is safe) must still carry its commit, and the source tree
# unpacked inside another repository must carry 0000000, not that repository's commit.
# Prints "N passed, M failed"; exits non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
expect_revision() { # expect_revision <what> <source folder> <revision>
  local build=$work/build-$RANDOM line
  if ! cmake -S "$2" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPWMILL_BUILD_TESTS=OFF \
    >/dev/null || ! cmake --build "$build" -j2 >/dev/null; then
    echo "FAIL $1: the build failed"
    failed=$((failed + 1))
    return
  fi
  line=$("$build/pwmill" -version)
  if [[ $line =~ ^pwmill\ [a-z0-9]+/[a-z0-9]+\ version\ $3\.[0-9]{8}\.[0-9]{6}$ ]]; then
    echo "ok $1: $line"
    passed=$((passed + 1))
  else
    echo "FAIL $1: '$line', expected revision $3"
    failed=$((failed + 1))
  fi
}

if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: handing a checkout to another user needs root"
  echo "0 passed, 1 failed"
  exit 1
fi

# The commit is read here by its owner, in the project's own checkout.
commit=$(git -C "$root" rev-parse HEAD)
git clone -q --no-local "$root" "$work/foreign" && git -C "$work/foreign" checkout -q "$commit" &&
  chown -R nobody: "$work/foreign"
expect_revision "a checkout owned by another user" "$work/foreign" "${commit:0:7}"

mkdir -p "$work/enclosing/pwmill" && git -C "$work/enclosing" init -q &&
  git -C "$work/enclosing" -c user.name=x -c user.email=x@example.org commit -q --allow-empty -m x &&
  git -C "$root" archive "$commit" | tar -x -C "$work/enclosing/pwmill"
expect_revision "an unpacked source tree inside another repository" "$work/enclosing/pwmill" 0000000

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
