#!/usr/bin/env bash
# The test command: builds pwmill and runs its whole test suite, or the checks named on its command
# line (`bash tools/test.sh --list` lists them; `quick` is the inner loop: formatting, the g++
# build and its tests but the long and hardening ones). Run as root on a fresh Debian machine, it
# first installs what is missing. Each check says what it found; a table of seconds per check and
# "N passed, M failed" over the checks close the run, which exits non-zero on any failure (77 when
# a check was skipped and none failed; under CI=true a skip is a failure).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

source tools/require-packages.sh
source tools/steps.sh
source tools/program-checks.sh
steps_level=outer

# Every committed C++ file is formatted; a list that cannot be had, or an empty one, is a failure,
# not a pass over nothing.
check_formatting() {
  local files
  files=$(git -c safe.directory="$PWD" ls-files '*.cpp' '*.hpp') || return 1
  if [ -z "$files" ]; then
    echo "no C++ files to check" >&2
    return 1
  fi
  note "$(wc -l <<<"$files") files as .clang-format has them"
  xargs clang-format --dry-run --Werror <<<"$files"
}

build_and_test() { # build_and_test PRESET [CTEST ARGUMENT...]
  build_preset "$1" && run_ctest "$@"
}

# A check script's first sentence says what it checks.
about_script() {
  awk 'NR == 1 || /^# shellcheck / { next }
    !/^#/ { exit }
    { sub(/^# ?/, ""); text = text " " $0 }
    END { sub(/^ /, "", text); if (match(text, /[.:]( |$)/)) text = substr(text, 1, RSTART - 1); print text }' "$1"
}

step --about "the Debian packages the builds need (installed when root)" packages \
  require_packages cmake ninja-build g++ clang clang-tidy clang-format git python3 unicode-data \
  libgtest-dev libbenchmark-dev libcrypt-dev
step --about "the cross targets' compilers, libraries and binfmt_misc handlers" setup-targets \
  bash tools/setup-targets.sh
step --needs packages --about "every committed C++ file as .clang-format has it" formatting \
  check_formatting
step --needs packages --about "the g++ build and all its tests (workflow preset ci)" ci \
  run_workflow ci
# The clang build is the one clang-tidy looks at as it compiles (check-tidy then finds it built):
# the tool and the suite are compiled by clang once.
step --needs packages --about "the clang build with clang-tidy, and all its tests (workflow preset tidy)" \
  clang run_workflow tidy
for script in tools/check-*.sh; do
  step --live --about "$(about_script "$script")" "$(basename "$script" .sh)" bash "$script"
done
# The inner loop: the long differential run and the hardening tests (which want root) are what
# take time; the unit, end-to-end, replay and manual page tests take seconds.
step --named-only --needs packages \
  --about "the g++ build and its tests but the long and hardening ones" ci-quick \
  build_and_test ci -LE 'long|hardening'
steps_alias quick formatting ci-quick

run_steps "$@"
