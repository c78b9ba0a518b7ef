#!/usr/bin/env bash
# Builds pwmill and runs its whole test suite. Run as root on a fresh Debian machine, it first
# installs what is missing. Prints "N passed, M failed" over the checks it ran; exits non-zero
# on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."

source tools/require-packages.sh
require_packages cmake ninja-build g++ clang clang-format git python3 unicode-data libgtest-dev \
  libbenchmark-dev libcrypt-dev || exit 1
bash tools/setup-targets.sh || echo "cross targets not set up: their checks say why" >&2

source tools/steps.sh

build_and_test() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -- -j2 && ctest --preset "$1" -j2
}

# Every committed C++ file is formatted; a list that cannot be had, or an empty one, is a failure,
# not a pass over nothing.
check_formatting() {
  local files
  files=$(git -c safe.directory="$PWD" ls-files '*.cpp' '*.hpp') || return 1
  if [ -z "$files" ]; then
    echo "no C++ files to check" >&2
    return 1
  fi
  echo "checking the formatting of $(wc -l <<<"$files") files"
  xargs clang-format --dry-run --Werror <<<"$files"
}

check "formatting" check_formatting
check "g++ build and tests" build_and_test ci
check "clang build and tests" build_and_test clang
for extra in tools/check-*.sh; do
  [ -e "$extra" ] && check "$(basename "$extra" .sh)" bash "$extra"
done

finish
