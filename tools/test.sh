#!/usr/bin/env bash
# Builds pwmill and runs its whole test suite. Run as root on a fresh Debian machine, it first
# installs what is missing. Prints "N passed, M failed" over the checks it ran; exits non-zero
# on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang clang-format git python3 unicode-data libgtest-dev libbenchmark-dev libcrypt-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" = 0 ]; then
    echo "== installing: ${missing[*]}"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "missing packages (run as root to install them): ${missing[*]}" >&2
    exit 1
  fi
fi

passed=0
failed=0
check() {
  local name=$1
  shift
  echo "== $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $name" >&2
    failed=$((failed + 1))
  fi
}

build_and_test() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -- -j2 && ctest --preset "$1" -j2
}

check "formatting" bash -c \
  "git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror"
check "g++ build and tests" build_and_test ci
check "clang build and tests" build_and_test clang
for extra in tools/check-*.sh; do
  [ -e "$extra" ] && check "$(basename "$extra" .sh)" bash "$extra"
done

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
