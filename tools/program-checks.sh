# shellcheck shell=bash
# Sourced by the test command and the check scripts, after tools/steps.sh, run from the top of the
# tree: building a preset, and what every Linux release program of ours is checked for.
#
# Each preset builds in its own folder, build/<preset>, which every check that needs the preset
# shares: a program is built once per set of flags. So the default preset's pwmill is the release
# build that check-hardening.sh looks at and check-sanitize.sh runs under valgrind, and the ci
# build's test programs serve every check that points them at another program.

# build_preset PRESET [TARGET...]: configures the preset and builds it, or only the targets named.
build_preset() {
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -- -j2 "$@"
}

# note_test_count: the last ctest summary of the running step's log, shown under the step.
note_test_count() {
  local summary
  # shellcheck disable=SC2154 # step_log: set by tools/steps.sh for the running step
  summary=$(grep -E '^[0-9]+% tests passed' "$step_log" | tail -n 1)
  [[ -z $summary ]] || note "$summary"
}

# run_ctest PRESET [CTEST ARGUMENT...]: the preset's tests, their count shown under the step.
run_ctest() {
  local preset=$1 status
  shift
  ctest --preset "$preset" -j2 "$@"
  status=$?
  note_test_count
  return "$status"
}

# run_workflow PRESET: the workflow preset of that name (`cmake --workflow --list-presets`), its
# configure, build and test steps as a newcomer would run them, the count of its tests shown.
run_workflow() {
  local status
  cmake --workflow --preset "$1"
  status=$?
  note_test_count
  return "$status"
}

# The lines hardening-check must answer with yes. Its control-flow line cannot: Debian 12's C
# start files carry no IBT property, so the linker drops the note for the whole program
# (check-hardening.sh looks for endbr64 instead).
hardening_check_lines=("Position Independent Executable" "Stack protected"
  "Fortify Source functions" "Read-only relocations" "Immediate binding")

# hardening_check PROGRAM: a problem of the step for each of those lines that is not yes.
hardening_check() {
  local report line
  # Its status counts the control-flow line too, so the lines are read instead.
  report=$(hardening-check "$1")
  printf '%s\n' "$report"
  for line in "${hardening_check_lines[@]}"; do
    grep -q "^ $line: yes" <<<"$report" || problem "hardening-check $1: $line is not yes"
  done
}

# memory_at_exit PROGRAM: the ci build's memory search at exit (tests/hardening), pointed at
# PROGRAM: no copy of the password is left in its memory, whichever way a run ends.
memory_at_exit() {
  local program test=build/ci/tests/hardening/pwmill_memory_residue_tests
  program=$(realpath -e "$1") || problem "no program $1" || return
  # The program is not dumpable, so only root can read its memory.
  [[ $(id -u) == 0 ]] || {
    skip "reading the memory of a program that is not dumpable needs root"
    return
  }
  build_preset ci pwmill_memory_residue_tests || problem "cannot build $test" || return
  PWMILL_PROGRAM=$program "$test" --gtest_brief=1 ||
    problem "copies of the password left in the memory of $1 (above)" || return
  note "no copy of the password in the memory of $1 at exit"
}
