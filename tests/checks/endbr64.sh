#!/usr/bin/env bash
# Every global function of each program named begins with endbr64 (x86-64 control-flow
# protection). The C library's start files carry no IBT property on Debian 12, so the linker drops
# the note and hardening-check cannot say yes to it; the instructions are looked at instead.
# Usage: endbr64.sh PROGRAM...
set -uo pipefail
failed=0
for program; do
  globals=$(nm --defined-only "$program" |
    awk '($2 == "T" || $2 == "W") && ($3 == "main" || $3 ~ /^_Z/) {print $1}' | sort)
  [[ -n $globals ]] || {
    echo "$program: no global functions found"
    failed=1
    continue
  }
  starts=$(objdump -d --no-show-raw-insn -j .text "$program" |
    awk '/^[0-9a-f]+ <.*>:$/ { address = $1; getline; print address, ($0 ~ /endbr64/ ? "yes" : "no") }' | sort)
  missing=$(join <(echo "$globals") <(echo "$starts") | awk '$2 != "yes"' | wc -l)
  echo "$program: $(wc -l <<<"$globals") global functions, $missing without endbr64"
  ((missing == 0)) || failed=1
done
exit "$failed"
