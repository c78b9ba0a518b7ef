#!/usr/bin/env bash
# Static checks, zero findings allowed:
#   1. clang-tidy on every file the clang build compiles (preset `tidy`; the checks, and the reason
#      for each one left out, are in .clang-tidy). Any finding fails the build.
#   2. include-what-you-use on the same files, for the rule clang-tidy 14 cannot check: every
#      standard-library name a file uses comes with that name's own header, not through another.
# Prints the findings, then "N passed, M failed". From scratch it took 12 minutes on 2 cores shared
# with other builds (all but 3 of them the build); after a change, the files it touched and 3.
set -uo pipefail
cd "$(dirname "$0")/.."

source tools/require-packages.sh
require_packages cmake ninja-build clang clang-tidy iwyu python3 libgtest-dev libbenchmark-dev \
  libcrypt-dev || exit 1

passed=0
failed=0
verdict() { # verdict <what> <status>
  if [ "$2" = 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $1" >&2
  fi
}

echo "== clang-tidy (cmake --preset tidy)"
# -k 0: every file's findings, not just the first file's.
{ cmake --preset tidy >/dev/null && cmake --build --preset tidy -- -j2 -k 0; }
verdict "clang-tidy" $?

echo "== include-what-you-use: standard headers"
# Only the additions iwyu asks for, and of those only standard headers. Left aside, as iwyu 8.18
# names them wrongly for libstdc++: its private <bits/...> and <ext/...> headers, <compare> (asked
# for by comparisons of library types, never named by our code) and <memory> for `allocator`
# (the default argument of every container).
missing=$(iwyu_tool -j 2 -p build/tidy -- -Xiwyu --no_fwd_decls 2>&1 | python3 -c '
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
' | sed "s|^$PWD/||" | sort -u)
if [ -z "$missing" ]; then
  verdict "include-what-you-use" 0
else
  printf '%s\n' "$missing"
  verdict "include-what-you-use" 1
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
