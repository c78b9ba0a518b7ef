#!/usr/bin/env bash
# Fuzzes each libFuzzer target for a while, built with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (preset `fuzz`), on a copy of its committed seeds and fixed failures.
# One step per target, named for it, fails on any crash, sanitizer report or broken invariant and
# shows the executions it made. FUZZ_SECONDS sets the processor time per target (default 60),
# spent by two fuzzing processes at once on a shared corpus, one per core. A failing
# input is kept as build/fuzz/fuzz/findings/<target>-crash-*; replay it with
# build/fuzz/fuzz/<target> <file>.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
source tools/require-packages.sh
source tools/steps.sh
source tools/program-checks.sh

seconds=${FUZZ_SECONDS:-60}
# The list the CMake builds use.
read -r -a targets < <(sed -n 's/^set(PWMILL_FUZZ_TARGETS \(.*\))$/\1/p' fuzz/FuzzTargets.cmake)
# No target would make a check that passes over nothing.
((${#targets[@]})) || {
  echo "check-fuzz: fuzz/FuzzTargets.cmake lists no target" >&2
  exit 1
}
work=$PWD/build/fuzz/fuzz
findings=$work/findings
processes=2

fuzz_target() { # fuzz_target TARGET
  local target=$1 corpus=$work/corpus/$1 jobs=$work/jobs/$1 status executions found
  # A fresh copy each run: the seeds stay as committed, the run's finds stay in the build.
  rm -rf "$corpus" "$jobs" "$findings/$target"-*
  mkdir -p "$corpus" "$jobs" "$findings"
  cp fuzz/corpus/"$target"/* "$corpus"/ || problem "no seeds in fuzz/corpus/$target" || return
  # Inputs of fixed failures seed the run as well (dot files there are placeholders).
  find fuzz/regressions/"$target" -maxdepth 1 -type f ! -name '.*' -exec cp {} "$corpus"/ \;
  # Each process writes its log into the folder it starts in (fuzz-N.log), which libFuzzer shows
  # when the process has ended; the status is non-zero when any process failed.
  (cd "$jobs" && "$work/$target" -jobs="$processes" -workers="$processes" \
    -max_total_time="$(((seconds + processes - 1) / processes))" -print_final_stats=1 \
    -timeout=10 -artifact_prefix="$findings/$target-" "$corpus" 2>&1)
  status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$step_log" |
    awk '{ sum += $1 } END { if (NR) print sum }')
  if [ "$status" = 0 ] && ! compgen -G "$findings/$target-*" >/dev/null; then
    note "${executions:-?} executions in $seconds s of processor time, no failure"
    return
  fi
  # What went wrong, last, where a failing step's shown lines are.
  found=$(grep -a -E -A3 'invariant broken|disagreement|ERROR:|runtime error' "$step_log" | head -n 20)
  printf '%s\n' "$found"
  problem "failed after ${executions:-?} executions (status $status); input kept in $findings"
}

step --about "clang and libFuzzer, installed when root" packages require_packages clang libfuzzer-14-dev
step --needs packages --about "the fuzz targets (preset fuzz)" build build_preset fuzz "${targets[@]}"
for target in "${targets[@]}"; do
  step --needs build --about "$target for $seconds s" "$target" fuzz_target "$target"
done

run_steps "$@"
