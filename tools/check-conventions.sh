#!/usr/bin/env bash
# The rules of CONTRIBUTING.md that a search can check, over the C++ files git tracks:
#   - `#if` and its kin only in the platform layer (lib/platform/src, lib/secure_clear/src) and in
#     the Blowfish kernel's CPU-feature switch (lib/bcrypt/src/blowfish.cpp);
#   - secrets cleared only through lib/secure_clear: no volatile loop, SecureZeroMemory,
#     explicit_bzero or memset_s of its own anywhere else;
#   - no library exits, aborts or prints of its own accord: failures travel as values to main.
# Prints each broken rule with the lines that break it, then "N passed, M failed". Takes well under
# a second; needs only git and grep.
set -uo pipefail
cd "$(dirname "$0")/.."

passed=0
failed=0
# rule <description> <extended regular expression> <pathspec>...: the rule holds when no line of
# the files matches.
rule() {
  local what=$1 pattern=$2
  shift 2
  local found
  found=$(git ls-files -z -- "$@" | xargs -0 -r grep -nE -- "$pattern")
  if [ -z "$found" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $what:"
    printf '%s\n' "$found" | sed 's/^/  /'
  fi
}

cxx=('*.cpp' '*.hpp' '*.h' '*.c' '*.cc')

rule "preprocessor conditionals outside the platform layer and the Blowfish kernel" \
  '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif|elifdef|elifndef)\b' "${cxx[@]}" \
  ':!lib/platform/src' ':!lib/secure_clear/src' ':!lib/bcrypt/src/blowfish.cpp'

rule "secrets cleared outside lib/secure_clear" \
  '\bvolatile\b|SecureZeroMemory|explicit_bzero|memset_s\b' "${cxx[@]}" ':!lib/secure_clear/src'

rule "a library that exits or aborts" \
  '\b(std::)?(exit|_exit|_Exit|quick_exit|abort|terminate)[[:space:]]*\(' 'lib/*.cpp' 'lib/*.hpp'

rule "a library that prints of its own accord (the platform streams excepted)" \
  'std::(cout|cerr|clog)\b|\b(printf|puts|fprintf|fputs|fwrite|perror)[[:space:]]*\(' \
  'lib/*.cpp' 'lib/*.hpp' ':!lib/platform/src/streams_*.cpp'

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
