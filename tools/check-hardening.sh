#!/usr/bin/env bash
# The Linux programs carry the hardening set, and the release build keeps no password in memory:
#   - hardening-check says yes to a position-independent executable, stack protection, fortified
#     functions, read-only relocations and immediate binding, for the default preset's program and
#     for the one the g++ test build made;
#   - every global function of the program begins with endbr64 (control-flow protection; the C
#     library's start files carry no IBT property on Debian 12, so the linker drops the note and
#     hardening-check cannot say yes to it);
#   - the memory test, which stops the program at its exit and searches its memory for the
#     password, passes against the default preset's program (the flags of a release build).
# Prints "N passed, M failed"; exits non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
source tools/require-packages.sh
require_packages devscripts binutils || exit 1

passed=0
failed=0
result() { # result <what> <empty when it passed, else the reason>
  if [[ -z $2 ]]; then
    echo "ok $1"
    passed=$((passed + 1))
  else
    echo "FAIL $1: $2"
    failed=$((failed + 1))
  fi
}

hardening() { # hardening <program>: the lines hardening-check must answer with yes
  local report line reasons=""
  report=$(hardening-check "$1")
  for line in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
    "Read-only relocations" "Immediate binding"; do
    grep -q "^ $line: yes" <<<"$report" || reasons+=" $line"
  done
  result "hardening-check $1" "${reasons:+not yes:$reasons}"
}

branch_targets() { # branch_targets <program>: global functions that lack endbr64
  local globals starts missing
  globals=$(nm --defined-only "$1" | awk '($2 == "T" || $2 == "W") && ($3 == "main" || $3 ~ /^_Z/) {print $1}' | sort)
  starts=$(objdump -d --no-show-raw-insn -j .text "$1" |
    awk '/^[0-9a-f]+ <.*>:$/ { address = $1; getline; print address, ($0 ~ /endbr64/ ? "yes" : "no") }' | sort)
  if [[ -z $globals ]]; then
    result "endbr64 in $1" "no global functions found"
    return
  fi
  missing=$(join <(echo "$globals") <(echo "$starts") | awk '$2 != "yes"' | wc -l)
  result "endbr64 at each of $(wc -l <<<"$globals") global functions of $1" \
    "$([[ $missing -eq 0 ]] || echo "$missing without it")"
}

cmake --preset default >/dev/null && cmake --build --preset default -- -j2 >/dev/null ||
  result "building the default preset" "the build failed"
cmake --preset ci >/dev/null && cmake --build --preset ci -- -j2 >/dev/null ||
  result "building the ci preset" "the build failed"

for program in build/default/pwmill build/ci/pwmill; do
  hardening "$program"
  [[ $(uname -m) == x86_64 ]] && branch_targets "$program"
done

if PWMILL_PROGRAM=$root/build/default/pwmill build/ci/tests/hardening/pwmill_memory_residue_tests \
  --gtest_brief=1 >/tmp/pwmill-memory-test.log 2>&1; then
  result "memory at exit, default preset's program" ""
else
  cat /tmp/pwmill-memory-test.log
  result "memory at exit, default preset's program" "copies found (above)"
fi

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
