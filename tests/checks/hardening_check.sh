#!/usr/bin/env bash
# Each program named carries the Debian hardening set: hardening-check says yes to a
# position-independent executable, stack protection, fortified functions, read-only relocations
# and immediate binding. Its control-flow line cannot say yes: Debian 12's C start files carry no
# IBT property, so the linker drops the note for the whole program (endbr64.sh looks instead).
# Usage: hardening_check.sh PROGRAM...
set -uo pipefail
command -v hardening-check >/dev/null || {
  echo "hardening-check is not installed (Debian package devscripts)"
  exit 77
}
lines=("Position Independent Executable" "Stack protected" "Fortify Source functions"
  "Read-only relocations" "Immediate binding")
failed=0
for program; do
  # Its status counts the control-flow line too, so the lines are read instead.
  report=$(hardening-check "$program")
  printf '%s\n' "$report"
  for line in "${lines[@]}"; do
    grep -q "^ $line: yes" <<<"$report" || {
      echo "hardening-check $program: $line is not yes"
      failed=1
    }
  done
done
exit "$failed"
