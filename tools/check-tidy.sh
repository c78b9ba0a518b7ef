#!/usr/bin/env bash
# Static checks, zero findings allowed. The steps:
#   - configure, clang-tidy: clang-tidy on every file the clang build compiles (preset `tidy`; the
#     checks, and the reason for each one left out, are in .clang-tidy). Any finding fails the
#     build; the findings are listed last.
#   - iwyu: include-what-you-use on the same files, for the rule clang-tidy 14 cannot check: every
#     standard-library name a file uses comes with that name's own header, not through another.
#     It reads the build's compile commands, and so runs after the clang-tidy build in a full run.
# From scratch it took 12 minutes on 2 cores shared with other builds (all but 3 of them the
# build); after a change, the files it touched and 3.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
source tools/require-packages.sh
source tools/steps.sh

clang_tidy() {
  local findings
  # -k 0: every file's findings, not just the first file's.
  cmake --build --preset tidy -- -j2 -k 0 && return
  findings=$(grep -E '^[^ :]+:[0-9]+:[0-9]+: (warning|error):' "$step_log" | sort -u)
  [[ -n $findings ]] || findings="none listed: the build failed otherwise (above)"
  problem "clang-tidy findings:" "$findings"
}

# Only the additions iwyu asks for, and of those only standard headers. Left aside, as iwyu 8.18
# names them wrongly for libstdc++: its private <bits/...> and <ext/...> headers, <compare> (asked
# for by comparisons of library types, never named by our code) and <memory> for `allocator`
# (the default argument of every container).
standard_headers() {
  local report files additions
  report=$(iwyu_tool -j 2 -p build/tidy -- -Xiwyu --no_fwd_decls 2>&1)
  printf '%s\n' "$report"
  # A report over no file is no pass.
  files=$(grep -cE 'should add these lines:|has correct #includes' <<<"$report")
  ((files > 0)) || problem "iwyu reported on no file" || return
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
  [[ -z $additions ]] || problem "standard headers to include:" "$additions" || return
  note "$files files, no standard header missing"
}

step --about "clang, clang-tidy, iwyu and the test libraries, installed when root" packages \
  require_packages cmake ninja-build clang clang-tidy iwyu python3 libgtest-dev libbenchmark-dev \
  libcrypt-dev
step --needs packages --about "the tidy preset's build folder and compile commands" configure \
  cmake --preset tidy
step --needs configure --about "the build with clang-tidy on every file" clang-tidy clang_tidy
step --needs configure --about "include-what-you-use for standard headers" iwyu standard_headers

run_steps "$@"
