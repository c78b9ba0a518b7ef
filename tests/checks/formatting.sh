#!/usr/bin/env bash
# Every committed C++ file is formatted as .clang-format has it. A list that cannot be had, or an
# empty one, is a failure, not a pass over nothing. Run from the top of the tree.
set -uo pipefail
command -v clang-format >/dev/null || {
  echo "clang-format is not installed (Debian package clang-format)"
  exit 77
}
files=$(git -c safe.directory="$PWD" ls-files '*.cpp' '*.hpp') || exit 1
[[ -n $files ]] || {
  echo "no C++ files to check"
  exit 1
}
echo "$(wc -l <<<"$files") files as .clang-format has them"
xargs clang-format --dry-run --Werror <<<"$files"
