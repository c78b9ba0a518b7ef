#!/usr/bin/env bash
# No shellcheck finding in any shell script of the tree, committed or not (a new one is checked
# before its first commit), with the files they source followed; an exception is written on its
# line with its reason. Run from the top of the tree.
set -uo pipefail
shopt -s globstar nullglob
command -v shellcheck >/dev/null || {
  echo "shellcheck is not installed (Debian package shellcheck)"
  exit 77
}
scripts=(tools/**/*.sh tests/**/*.sh packaging/*.sh .ci/run)
((${#scripts[@]})) || {
  echo "no shell scripts found"
  exit 1
}
# -x: a sourced file's functions and variables count where they are used.
findings=$(shellcheck -x -f gcc "${scripts[@]}" 2>&1)
if [[ -z $findings ]]; then
  echo "${#scripts[@]} scripts, no finding"
  exit 0
fi
printf '%s\n' "$findings"
# What each file has, last, where a failing test's output ends.
echo "shellcheck findings, per file:"
sed -nE 's/^([^:]+):.*\[(SC[0-9]+)\]$/\1 \2/p' <<<"$findings" | sort | uniq -c |
  awk '{ n[$2] += $1; codes[$2] = codes[$2] ", " $3 (($1 > 1) ? " x" $1 : "") }
    END { for (f in n) print f ": " n[f] " (" substr(codes[f], 3) ")" }' | sort
exit 1
