#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`: clang with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a while on a copy of its committed seeds.
# Fails on any crash, sanitizer report or broken invariant; prints the executions per target.
# FUZZ_SECONDS sets the time per target (default 60). A failing input is kept as
# build/fuzz/fuzz/findings/<target>-crash-*; replay it with build/fuzz/fuzz/<target> <file>.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
# The list the CMake builds use.
read -r -a targets < <(sed -n 's/^set(PWMILL_FUZZ_TARGETS \(.*\))$/\1/p' fuzz/FuzzTargets.cmake)

source tools/require-packages.sh
require_packages clang libfuzzer-14-dev || exit 1

cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz -- -j2 "${targets[@]}" || exit 1

work=build/fuzz/fuzz
findings=$work/findings
rm -rf "$findings"
mkdir -p "$findings"
failed=0
for target in "${targets[@]}"; do
  # A fresh copy each run: the seeds stay as committed, the run's finds stay in the build.
  corpus=$work/corpus/$target
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp fuzz/corpus/"$target"/* "$corpus"/
  # Inputs of fixed failures seed the run as well (dot files there are placeholders).
  find fuzz/regressions/"$target" -maxdepth 1 -type f ! -name '.*' -exec cp {} "$corpus"/ \;
  log=$work/$target.log
  "$work/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
    -artifact_prefix="$findings/$target-" "$corpus" >"$log" 2>&1
  status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" = 0 ] && ! ls "$findings/$target"-* >/dev/null 2>&1; then
    echo "$target: ${executions:-?} executions in ${seconds} s, no failure"
  else
    echo "$target: FAILED after ${executions:-?} executions (status $status); log $log" >&2
    grep -a -E -A3 'invariant broken|disagreement|ERROR:|runtime error' "$log" | head -n 20 >&2
    failed=1
  fi
done
exit "$failed"
