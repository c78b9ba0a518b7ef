#!/usr/bin/env bash
# The version line's revision where asking git goes wrong. Each case builds the tool alone from
# such a tree, in a folder of its own that goes away afterwards.
# Usage: version_stamp.sh SOURCE_TREE CASE, CASE one of
#   foreign-owner         a clone owned by another user (git refuses such a checkout unless told
#                         it is safe) must still carry its commit; handing the clone to another
#                         user needs root
#   enclosing-repository  the source tree unpacked inside another repository must carry 0000000,
#                         not that repository's commit
set -uo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# expect_revision SOURCE_FOLDER REVISION
expect_revision() {
  local build=$work/build line
  if ! cmake -S "$1" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPWMILL_BUILD_TESTS=OFF >/dev/null ||
    ! cmake --build "$build"; then
    echo "the build failed"
    return 1
  fi
  line=$("$build/pwmill" -version)
  echo "$line"
  [[ $line =~ ^pwmill\ [a-z0-9]+/[a-z0-9]+\ version\ $2\.[0-9]{8}\.[0-9]{6}$ ]] || {
    echo "expected revision $2"
    return 1
  }
}

case ${2:-} in
foreign-owner)
  [[ $(id -u) == 0 ]] || {
    echo "handing a checkout to another user needs root"
    exit 77
  }
  # The commit is read here by its owner, in the project's own checkout.
  commit=$(git -C "$root" rev-parse HEAD) || exit 1
  if ! git clone -q --no-local "$root" "$work/foreign" ||
    ! git -C "$work/foreign" checkout -q "$commit" || ! chown -R nobody: "$work/foreign"; then
    echo "cannot make a checkout owned by nobody"
    exit 1
  fi
  expect_revision "$work/foreign" "${commit:0:7}"
  ;;
enclosing-repository)
  if ! mkdir -p "$work/enclosing/pwmill" || ! git -C "$work/enclosing" init -q ||
    ! git -C "$work/enclosing" -c user.name=x -c user.email=x@example.org commit -q --allow-empty -m x ||
    ! git -C "$root" archive HEAD | tar -x -C "$work/enclosing/pwmill"; then
    echo "cannot unpack the tree inside another repository"
    exit 1
  fi
  expect_revision "$work/enclosing/pwmill" 0000000
  ;;
*)
  echo "usage: version_stamp.sh SOURCE_TREE foreign-owner|enclosing-repository" >&2
  exit 2
  ;;
esac
