#!/usr/bin/env bash
# The memory search at exit of the tests (tests/hardening), pointed at another program: no copy of
# the password is left in its memory, whichever way a run ends. The program is not dumpable, so
# only root can read its memory.
# Usage: memory_at_exit.sh PROGRAM RESIDUE_TEST_PROGRAM
set -uo pipefail
program=$(realpath -e "$1") || exit 1
[[ $(id -u) == 0 ]] || {
  echo "reading the memory of a program that is not dumpable needs root"
  exit 77
}
PWMILL_PROGRAM=$program "$2" --gtest_brief=1 || {
  echo "copies of the password left in the memory of $1 (above)"
  exit 1
}
echo "no copy of the password in the memory of $1 at exit"
