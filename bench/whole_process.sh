#!/bin/sh
# The whole program against mkpasswd (package whois, libxcrypt inside), by CPU time (user + system)
# in alternating pairs, the order swapped from pair to pair: median of each and their ratio. Both
# runs of a pair are pinned to one core, the pairs taking the cores in turn: on a shared virtual
# machine one core can run markedly slower than the other for minutes, and a pair split across
# them compares the cores, not the programs.
# Usage: bench/whole_process.sh [pwmill binary, default build/ci/pwmill] [pairs, default 11] [cost]
set -eu
pwmill=${1:-build/ci/pwmill}
pairs=${2:-11}
cost=${3:-12}
password="correct horse battery staple"
command -v mkpasswd >/dev/null || { echo "mkpasswd not found (apt-get install whois)" >&2; exit 2; }
command -v perf >/dev/null || { echo "perf not found (apt-get install linux-perf)" >&2; exit 2; }
command -v taskset >/dev/null || { echo "taskset not found (apt-get install util-linux)" >&2; exit 2; }
cores=$(nproc)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# CPU seconds of one run: perf's task-clock, a software counter (nanoseconds, where time(1)
# rounds to 10 ms), so it works in virtual machines without hardware counters too.
cpu_seconds() {
    taskset -c "$core" perf stat -x, -e task-clock -o "$dir/t" "$@" >/dev/null
    awk -F, '$3 == "task-clock" || $3 ~ /^task-clock/ { printf "%.6f\n", $1 / 1000 }' "$dir/t"
}
ours() { cpu_seconds "$pwmill" -cost "$cost" "$password"; }
theirs() { cpu_seconds mkpasswd -m bcrypt -R "$cost" "$password"; }

i=0
while [ "$i" -lt "$pairs" ]; do
    core=$((i % cores))
    if [ $((i / cores % 2)) -eq 0 ]; then
        ours >>"$dir/ours"
        theirs >>"$dir/theirs"
    else
        theirs >>"$dir/theirs"
        ours >>"$dir/ours"
    fi
    i=$((i + 1))
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
o=$(median "$dir/ours")
t=$(median "$dir/theirs")
echo "cost $cost, $pairs pairs: pwmill $o s, mkpasswd $t s, ratio $(awk -v o="$o" -v t="$t" 'BEGIN { printf "%.4f", o / t }') (CPU time, medians)"
