#!/usr/bin/env bash
# The written rules a search can check, over the files git tracks. A broken rule shows the lines
# that break it. Run from the top of the tree.
# Usage: conventions.sh RULE, RULE one of
#   platform-conditionals  `#if` and its kin only in the platform layer (lib/platform/src,
#                          lib/secret_guard/src) and in the two places that pick the Blowfish
#                          kernel per processor (lib/bcrypt/src/processor.cpp reads CPUID,
#                          lib/bcrypt/src/third_byte.hpp holds the x86-64 byte pickers)
#   secret-clearing        secrets cleared only through lib/secret_guard: no volatile loop,
#                          SecureZeroMemory, explicit_bzero or memset_s anywhere else
#   library-exits          no library exits or aborts: failures travel as values to main
#   library-prints         no library prints of its own accord: no stream or printf, and no
#                          write(2), WriteFile or WriteConsole, but in the platform streams and
#                          in the writer of the random read's warning (watch_system_*.cpp)
set -uo pipefail

# rule EXTENDED_REGEX PATHSPEC...: no line of the tracked files matches. Files that cannot be
# listed, or none at all, fail: a rule checked over nothing holds nothing.
rule() {
  local pattern=$1 files found
  shift
  files=$(git -c safe.directory="$PWD" -c core.quotePath=false ls-files -- "$@") || {
    echo "git cannot list the files"
    return 1
  }
  [[ -n $files ]] || {
    echo "no tracked file matches: $*"
    return 1
  }
  found=$(xargs -d '\n' grep -nE -- "$pattern" <<<"$files")
  echo "$(wc -l <<<"$files") files"
  [[ -z $found ]] || {
    printf 'lines that break the rule:\n%s\n' "$found"
    return 1
  }
}

cxx=('*.cpp' '*.hpp' '*.h' '*.c' '*.cc')
case ${1:-} in
platform-conditionals)
  rule '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif|elifdef|elifndef)\b' "${cxx[@]}" \
    ':!lib/platform/src' ':!lib/secret_guard/src' ':!lib/bcrypt/src/processor.cpp' \
    ':!lib/bcrypt/src/third_byte.hpp'
  ;;
secret-clearing)
  rule '\bvolatile\b|SecureZeroMemory|explicit_bzero|memset_s\b' "${cxx[@]}" ':!lib/secret_guard/src'
  ;;
library-exits)
  rule '\b(std::)?(exit|_exit|_Exit|quick_exit|abort|terminate)[[:space:]]*\(' 'lib/*.cpp' 'lib/*.hpp'
  ;;
library-prints)
  rule 'std::(cout|cerr|clog)\b|\b(printf|puts|fprintf|fputs|fwrite|perror)[[:space:]]*\(|'\
'(::|[^.>_[:alnum:]])write[[:space:]]*\((STD|[0-9])|::write[[:space:]]*\(|\bWrite(File|Console[AW]?)\b' \
    'lib/*.cpp' 'lib/*.hpp' ':!lib/platform/src/streams_*.cpp' \
    ':!lib/secret_guard/src/watch_system_*.cpp'
  ;;
*)
  echo "usage: conventions.sh platform-conditionals|secret-clearing|library-exits|library-prints" >&2
  exit 2
  ;;
esac
