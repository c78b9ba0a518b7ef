#!/usr/bin/env bash
# include-what-you-use over every file the build compiles, for the rule clang-tidy 14 cannot check:
# every standard-library name a file uses comes with that name's own header, not through another.
# Only the additions iwyu asks for count, and of those only standard headers. Left aside, as iwyu
# 8.18 names them wrongly for libstdc++: its private <bits/...> and <ext/...> headers, <compare>
# (asked for by comparisons of library types, never named by our code) and <memory> for
# `allocator` (the default argument of every container).
# Usage: standard_headers.sh BUILD_FOLDER (with compile_commands.json)
set -uo pipefail
command -v iwyu_tool >/dev/null || {
  echo "include-what-you-use is not installed (Debian package iwyu)"
  exit 77
}
report=$(iwyu_tool -j 2 -p "$1" -- -Xiwyu --no_fwd_decls 2>&1)
printf '%s\n' "$report"
# A report over no file is no pass.
files=$(grep -cE 'should add these lines:|has correct #includes' <<<"$report")
((files > 0)) || {
  echo "iwyu reported on no file"
  exit 1
}
additions=$(python3 -c '
import re, sys
source = None
adding = False
for line in sys.stdin:
    head = re.match(r"^(\S+) should (add|remove) these lines:", line)
    if head:
        source, adding = head.group(1), head.group(2) == "add"
        continue
    if not line.strip() or line.startswith("The full include-list"):
        adding = False
        continue
    found = re.match(r"^#include <([a-z_]+)>\s*(?://\s*(.*))?", line)
    if not adding or not found:
        continue
    header, names = found.group(1), found.group(2) or ""
    if header == "compare" or (header == "memory" and "allocator" in names):
        continue
    print(f"{source}: add <{header}> ({names})")
' <<<"$report" | sed "s|^$PWD/||" | sort -u)
if [[ -n $additions ]]; then
  printf 'standard headers to include:\n%s\n' "$additions"
  exit 1
fi
echo "$files files, no standard header missing"
