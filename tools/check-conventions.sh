#!/usr/bin/env bash
# The written rules a search can check, over the files git tracks, and every shell script seen
# through shellcheck. The steps:
#   - platform-conditionals: `#if` and its kin only in the platform layer (lib/platform/src,
#     lib/secret_guard/src) and in the two places that pick the Blowfish kernel per processor
#     (lib/bcrypt/src/processor.cpp reads CPUID, lib/bcrypt/src/third_byte.hpp holds the x86-64
#     byte pickers);
#   - secret-clearing: secrets cleared only through lib/secret_guard, no volatile loop,
#     SecureZeroMemory, explicit_bzero or memset_s of its own anywhere else;
#   - library-exits, library-prints: no library exits, aborts or prints of its own accord:
#     failures travel as values to main;
#   - packages, shellcheck: no shellcheck finding in tools/**/*.sh, packaging/*.sh or .ci/run,
#     with the files they source followed; an exception is written on its line with its reason.
# A broken rule shows the lines that break it. The rules take well under a second, shellcheck two.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
source tools/require-packages.sh
source tools/steps.sh

# rule EXTENDED_REGEX PATHSPEC...: no line of the tracked files matches. Files that cannot be
# listed, or none at all, fail: a rule checked over nothing holds nothing.
rule() {
  local pattern=$1 files found
  shift
  files=$(git -c safe.directory="$PWD" -c core.quotePath=false ls-files -- "$@") ||
    problem "git cannot list the files" || return
  [[ -n $files ]] || problem "no tracked file matches: $*" || return
  found=$(xargs -d '\n' grep -nE -- "$pattern" <<<"$files")
  [[ -z $found ]] || problem "lines that break the rule:" "$found"
  note "$(wc -l <<<"$files") files"
}

cxx=('*.cpp' '*.hpp' '*.h' '*.c' '*.cc')

step --about "#if only in the platform layer and the Blowfish kernel" platform-conditionals \
  rule '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif|elifdef|elifndef)\b' "${cxx[@]}" \
  ':!lib/platform/src' ':!lib/secret_guard/src' ':!lib/bcrypt/src/processor.cpp' \
  ':!lib/bcrypt/src/third_byte.hpp'
step --about "secrets cleared only through lib/secret_guard" secret-clearing \
  rule '\bvolatile\b|SecureZeroMemory|explicit_bzero|memset_s\b' "${cxx[@]}" ':!lib/secret_guard/src'
step --about "no library exits or aborts" library-exits \
  rule '\b(std::)?(exit|_exit|_Exit|quick_exit|abort|terminate)[[:space:]]*\(' 'lib/*.cpp' 'lib/*.hpp'
step --about "no library prints of its own accord (the platform streams excepted)" library-prints \
  rule 'std::(cout|cerr|clog)\b|\b(printf|puts|fprintf|fputs|fwrite|perror)[[:space:]]*\(' \
  'lib/*.cpp' 'lib/*.hpp' ':!lib/platform/src/streams_*.cpp'

# Every script in the tree, committed or not: a new one is checked before its first commit.
shell_scripts() (
  shopt -s globstar nullglob
  printf '%s\n' tools/**/*.sh packaging/*.sh .ci/run
)

shellcheck_all() {
  local scripts findings
  mapfile -t scripts < <(shell_scripts)
  ((${#scripts[@]})) || problem "no shell scripts found" || return
  # -x: a sourced file's functions and variables count where they are used.
  findings=$(shellcheck -x -f gcc "${scripts[@]}" 2>&1)
  if [[ -z $findings ]]; then
    note "${#scripts[@]} scripts, no finding"
    return
  fi
  printf '%s\n' "$findings"
  # What each file has, last, where a failing step's shown lines are.
  problem "shellcheck findings, per file:" "$(sed -nE 's/^([^:]+):.*\[(SC[0-9]+)\]$/\1 \2/p' <<<"$findings" |
    sort | uniq -c | awk '{ n[$2] += $1; codes[$2] = codes[$2] ", " $3 (($1 > 1) ? " x" $1 : "") }
      END { for (f in n) print f ": " n[f] " (" substr(codes[f], 3) ")" }' | sort)"
}

step --about "shellcheck, installed when root" packages require_packages shellcheck
step --needs packages --about "no shellcheck finding in any shell script" shellcheck shellcheck_all

run_steps "$@"
