#!/usr/bin/env bash
# Fuzzes one target for FUZZ_SECONDS of processor time (default 60), spent by two fuzzing
# processes at once on a shared corpus, one per core, on a fresh copy of its committed seeds and
# fixed failures. Fails on any crash, sanitizer report or broken invariant, keeping the input as
# WORK/findings/<target>-crash-*; replay it with the target program and the file.
# Usage: run_fuzzer.sh PROGRAM SOURCE_FUZZ_FOLDER WORK
set -uo pipefail
program=$1 sources=$2 work=$3
target=$(basename "$program")
seconds=${FUZZ_SECONDS:-60}
processes=2
corpus=$work/corpus/$target jobs=$work/jobs/$target findings=$work/findings
# A fresh copy each run: the seeds stay as committed, the run's finds stay in the build.
rm -rf "$corpus" "$jobs" "$findings/$target"-*
mkdir -p "$corpus" "$jobs" "$findings"
cp "$sources/corpus/$target"/* "$corpus"/ || {
  echo "no seeds in $sources/corpus/$target"
  exit 1
}
# Inputs of fixed failures seed the run as well (dot files there are placeholders).
find "$sources/regressions/$target" -maxdepth 1 -type f ! -name '.*' -exec cp {} "$corpus"/ \;
# Each process writes its log into the folder it starts in (fuzz-N.log), which libFuzzer shows
# when the process has ended; the status is non-zero when any process failed.
log=$(cd "$jobs" && "$program" -jobs="$processes" -workers="$processes" \
  -max_total_time="$(((seconds + processes - 1) / processes))" -print_final_stats=1 \
  -timeout=10 -artifact_prefix="$findings/$target-" "$corpus" 2>&1)
status=$?
printf '%s\n' "$log"
executions=$(sed -n 's/^stat::number_of_executed_units: *//p' <<<"$log" |
  awk '{ sum += $1 } END { if (NR) print sum }')
if [[ $status == 0 ]] && ! compgen -G "$findings/$target-*" >/dev/null; then
  echo "$target: ${executions:-?} executions in $seconds s of processor time, no failure"
  exit 0
fi
# What went wrong, last, where a failing test's output ends.
grep -a -E -A3 'invariant broken|disagreement|ERROR:|runtime error' <<<"$log" | head -n 20
echo "$target failed after ${executions:-?} executions (status $status); input kept in $findings"
exit 1
