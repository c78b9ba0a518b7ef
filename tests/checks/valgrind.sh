#!/usr/bin/env bash
# The program under valgrind memcheck for one outcome: the status expected, no memory error, no
# definite or indirect leak. valgrind's summary is shown, its whole log kept as LOG.
# Usage: valgrind.sh LOG SUPPRESSIONS EXIT_STATUS KIND PROGRAM ARGUMENT...
#   EXIT_STATUS  the tests' pwmill_exit_status, which gives the status of the KIND of outcome
set -uo pipefail
log=$1 suppressions=$2
expected_status=$("$3" "$4") || {
  echo "no exit status for the outcome $4"
  exit 1
}
shift 4
command -v valgrind >/dev/null || {
  echo "valgrind is not installed (Debian package valgrind)"
  exit 77
}
# valgrind's own failure status must differ from every status of the tool (0, 1 and 2).
valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --suppressions="$suppressions" --error-exitcode=97 --log-file="$log" "$@" >/dev/null 2>&1
status=$?
grep -o 'ERROR SUMMARY: .*' "$log" | sed 's/ (suppressed.*//'
grep -o -E 'All heap blocks were freed.*|definitely lost: .*' "$log" | head -n 1
if [[ $status != "$expected_status" ]] || ! grep -q 'ERROR SUMMARY: 0 errors' "$log"; then
  cat "$log"
  echo "under valgrind: status $status, expected $expected_status; log $log"
  exit 1
fi
