#!/usr/bin/env bash
# The Linux programs carry the hardening set, and the release build keeps no password in memory.
# The steps, after building the default preset's program and the g++ test build's (ci):
#   - hardening-check: it says yes to a position-independent executable, stack protection,
#     fortified functions, read-only relocations and immediate binding, for both programs;
#   - endbr64 (x86-64): every global function of both programs begins with endbr64 (control-flow
#     protection; the C library's start files carry no IBT property on Debian 12, so the linker
#     drops the note and hardening-check cannot say yes to it);
#   - memory-at-exit: the memory test, which stops the program at its exit and searches its memory
#     for the password, passes against the default preset's program (the flags of a release
#     build). It needs root.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
source tools/require-packages.sh
source tools/steps.sh
source tools/program-checks.sh

programs=(build/default/pwmill build/ci/pwmill)

hardening_check_each() {
  local program
  for program in "${programs[@]}"; do hardening_check "$program"; done
}

# branch_targets PROGRAM: a problem when a global function lacks endbr64 at its start.
branch_targets() {
  local globals starts missing
  globals=$(nm --defined-only "$1" | awk '($2 == "T" || $2 == "W") && ($3 == "main" || $3 ~ /^_Z/) {print $1}' | sort)
  [[ -n $globals ]] || problem "$1: no global functions found" || return
  starts=$(objdump -d --no-show-raw-insn -j .text "$1" |
    awk '/^[0-9a-f]+ <.*>:$/ { address = $1; getline; print address, ($0 ~ /endbr64/ ? "yes" : "no") }' | sort)
  missing=$(join <(echo "$globals") <(echo "$starts") | awk '$2 != "yes"' | wc -l)
  ((missing == 0)) || problem "$1: $missing of $(wc -l <<<"$globals") global functions lack endbr64"
  note "$1: $(wc -l <<<"$globals") global functions, $missing without endbr64"
}

branch_targets_each() {
  local program
  for program in "${programs[@]}"; do branch_targets "$program"; done
}

step --about "hardening-check and binutils, installed when root" packages \
  require_packages devscripts binutils
step --about "the default preset's program (a release build)" default-build build_preset default pwmill
step --about "the g++ test build's program and the memory test" ci-build \
  build_preset ci pwmill pwmill_memory_residue_tests
step --needs packages,default-build,ci-build --about "hardening-check's yes for both programs" \
  hardening-check hardening_check_each
# Control-flow protection is an x86-64 matter; elsewhere the step does not exist.
if [[ $(uname -m) == x86_64 ]]; then
  step --needs packages,default-build,ci-build --about "endbr64 at every global function of both" \
    endbr64 branch_targets_each
fi
step --needs default-build,ci-build --about "no password left in the default program's memory (root)" \
  memory-at-exit memory_at_exit build/default/pwmill

run_steps "$@"
