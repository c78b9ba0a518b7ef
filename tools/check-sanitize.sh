#!/usr/bin/env bash
# Two memory checks. First the whole test suite built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (preset `sanitize`; the end-to-end tests then run the sanitized
# tool), leaving out the long differential run (label `long`), which the plain builds run.
# Then the release build of the tool under valgrind memcheck, once per outcome: no memory error,
# no definite or indirect leak. Prints valgrind's summary per outcome.
set -uo pipefail
cd "$(dirname "$0")/.."

source tools/require-packages.sh
require_packages clang valgrind libcrypt-dev libgtest-dev || exit 1

failed=0

echo "-- test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
if ! { cmake --preset sanitize >/dev/null && cmake --build --preset sanitize -- -j2 &&
  ctest --preset sanitize -j2 -LE long; }; then
  echo "FAILED: the sanitized test suite" >&2
  failed=1
fi

echo "-- release build under valgrind memcheck"
release=build/hardening-helper/release
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPWMILL_BUILD_TESTS=OFF >/dev/null &&
  cmake --build "$release" --target pwmill -- -j2 >/dev/null || exit 1

# valgrind's own failure status must differ from every status of the tool (0, 1 and 2).
valgrind_failure=97
run_under_valgrind() {
  local name=$1 expected_status=$2
  shift 2
  local log=$release/valgrind-$name.log
  valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --error-exitcode=$valgrind_failure --log-file="$log" "$release/pwmill" "$@" >/dev/null 2>&1
  local status=$?
  local errors heap
  errors=$(grep -o 'ERROR SUMMARY: .*' "$log" | sed 's/ (suppressed.*//')
  heap=$(grep -o -E 'All heap blocks were freed.*|definitely lost: .*' "$log" | head -n 1)
  printf '%-18s status %s, %s; %s\n' "$name" "$status" "$errors" "$heap"
  if [ "$status" != "$expected_status" ] || ! grep -q 'ERROR SUMMARY: 0 errors' "$log"; then
    echo "FAILED: $name under valgrind (expected status $expected_status); log $log" >&2
    failed=1
  fi
}
run_under_valgrind hash-at-cost-4 0 -cost 4 'correct horse battery staple'
run_under_valgrind version 0 -version
run_under_valgrind help 0 -h
run_under_valgrind option-error 2 -cost=nope
run_under_valgrind cost-32-error 1 -cost 32 password

exit "$failed"
