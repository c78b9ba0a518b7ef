#!/usr/bin/env bash
# Two memory checks: the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the release program under valgrind memcheck. The steps:
#   - sanitize: the suite built with clang and both sanitizers and run (workflow preset
#     `sanitize`; the end-to-end tests then run the sanitized tool), leaving out the long
#     differential run (label `long`), which the plain builds run;
#   - default-build, valgrind: the default preset's program, the release build that
#     check-hardening.sh looks at too, under valgrind memcheck once per outcome: no memory error,
#     no definite or indirect leak. valgrind's summary of each outcome is shown, and its whole log
#     kept beside the step's (build/logs/check-sanitize/valgrind-<outcome>.log).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
source tools/require-packages.sh
source tools/steps.sh
source tools/program-checks.sh

program=build/default/pwmill
# valgrind's own failure status must differ from every status of the tool (0, 1 and 2).
valgrind_failure=97

# under_valgrind OUTCOME EXPECTED_STATUS ARGUMENT...
under_valgrind() {
  local name=$1 expected_status=$2 log status errors heap
  shift 2
  log=${step_log%.log}-$name.log
  valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --suppressions=tools/valgrind.supp --error-exitcode=$valgrind_failure --log-file="$log" \
    "$program" "$@" >/dev/null 2>&1
  status=$?
  errors=$(grep -o 'ERROR SUMMARY: .*' "$log" | sed 's/ (suppressed.*//')
  heap=$(grep -o -E 'All heap blocks were freed.*|definitely lost: .*' "$log" | head -n 1)
  note "$(printf '%-18s status %s, %s; %s' "$name" "$status" "$errors" "$heap")"
  if [ "$status" != "$expected_status" ] || ! grep -q 'ERROR SUMMARY: 0 errors' "$log"; then
    cat "$log"
    problem "$name under valgrind: status $status, expected $expected_status; log ${log#"$PWD"/}"
  fi
}

outcomes() {
  under_valgrind hash-at-cost-4 0 -cost 4 'correct horse battery staple'
  under_valgrind version 0 -version
  under_valgrind help 0 -h
  under_valgrind option-error 2 -cost=nope
  under_valgrind cost-32-error 1 -cost 32 password
}

step --about "clang, valgrind and the test libraries, installed when root" packages \
  require_packages clang valgrind libcrypt-dev libgtest-dev
step --needs packages \
  --about "the suite with both sanitizers, but the long differential run (workflow preset sanitize)" \
  sanitize run_workflow sanitize
step --about "the default preset's program (a release build)" default-build build_preset default pwmill
step --needs packages,default-build --about "the release program under valgrind, once per outcome" \
  valgrind outcomes

run_steps "$@"
