# shellcheck shell=bash
# The one way the test command and the check scripts run their steps and report them. Sourced:
# a script declares its steps, then hands its command line to run_steps.
#
#   source tools/steps.sh
#   step packages require_packages valgrind
#   step --needs packages --about "the release program under valgrind" valgrind valgrind_outcomes
#   run_steps "$@"
#
# step [--needs NAME,...] [--about TEXT] [--named-only] [--live] NAME COMMAND [ARG...]
#   NAME selects the step on the command line and names it in the report, as "<script>: NAME".
#   The step runs in the script's own shell (it may set variables for later steps; it must not
#   exit), with its output in build/logs/<script>/NAME.log, which stays; when it fails, its last
#   lines are shown. --needs: it runs only when these earlier steps passed, and naming it runs them
#   too. --about: a line for the listing. --named-only: it runs only when named. --live: its output
#   goes to the terminal, not to a log (a step that is a check script of its own, with its own logs).
# steps_alias NAME STEP...: a name that selects several steps.
# run_steps [-l|--list] [NAME...]: runs the named steps (when none is named, all but the named-only
#   ones) in the order declared, prints "N passed, M failed" (", K skipped" when a step was) and
#   returns 0; 1 when a step failed; 77 when one was skipped and none failed. The script's last
#   command, it gives the script's status. A name it does not know exits with 2 and the names it
#   knows.
#
# Inside a step:
#   problem TEXT...  says what is wrong and fails the step, which goes on to report all it finds
#                    (`problem ... || return` where it cannot go on). step_failed=1 does the same.
#   skip REASON      the step cannot be done here: `skip "needs root"; return` (status 77). A
#                    command that ends with status 77 is a skip too, its last line the reason.
#   note TEXT...     a line to show under the step as it runs (the log has it too).
#   $step_log        the step's log file.
#   step_passed NAME whether step NAME ran in this run and passed (for a step that can do more
#                    when an optional one did).
#
# A skip proves nothing. CI must run everything, so under CI=true a skip is a failure.
#
# Each step shows "-- <script>: NAME" as it starts and "ok: ...", "FAILED: ..." or "SKIPPED: ..."
# with its seconds when it ends; a step not run for a failed need says so. The test command sets
# steps_level=outer: its checks, which are mostly scripts with steps of their own, then show as
# ">>> NAME" and "<<< ok: NAME", and a table of seconds per check ends its run.

steps_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
steps_script=$(basename "$0" .sh)
steps_level=script
steps_tail=${STEPS_TAIL:-30}
steps_started=${EPOCHREALTIME//[!0-9]/}
passed=0
failed=0
skipped=0
step_failed=0
step_log=/dev/null
steps_skip_reason=""
steps_current=""
steps_exit_trap=""
# Where the report goes while a step's own output goes to its log. The step's programs inherit
# these as they inherit the terminal anyway.
exec {steps_out}>&1 {steps_err}>&2
steps_names=()
steps_commands=()
steps_needs=()
steps_about=()
steps_flags=()
steps_results=()
steps_times=()
declare -gA steps_index=() steps_aliases=()

steps_fail_on_skip() { [[ ${CI:-} == true ]]; }

steps_die() {
  echo "$steps_script: $*" >&2
  exit 2
}

step() {
  local steps_need="" steps_about_text="" steps_flag="" steps_each
  while [[ ${1:-} == --* ]]; do
    case $1 in
    --needs)
      steps_need=${2//,/ }
      shift 2
      ;;
    --about)
      steps_about_text=$2
      shift 2
      ;;
    --named-only | --live)
      steps_flag+=" ${1#--}"
      shift
      ;;
    *) steps_die "step: no option $1" ;;
    esac
  done
  (($# >= 2)) || steps_die "step: a name and a command, please"
  # Names are typed on command lines and become file names.
  [[ $1 =~ ^[a-z0-9][a-z0-9_.+-]*$ ]] || steps_die "step: '$1': lower case, digits and _.+- only"
  [[ -z ${steps_index[$1]:-} && -z ${steps_aliases[$1]:-} ]] || steps_die "step: '$1' twice"
  for steps_each in $steps_need; do
    [[ -n ${steps_index[$steps_each]:-} ]] || steps_die "step $1: needs '$steps_each', not declared before it"
  done
  steps_add "$steps_need" "$steps_about_text" "$steps_flag" "$@"
}

steps_add() { # steps_add NEEDS ABOUT FLAGS NAME COMMAND...
  local steps_command
  steps_index[$4]=${#steps_names[@]}
  steps_needs+=("$1")
  steps_about+=("$2")
  steps_flags+=("$3 ")
  steps_names+=("$4")
  shift 4
  printf -v steps_command '%q ' "$@"
  steps_commands+=("$steps_command")
}

steps_alias() {
  local steps_each
  [[ -z ${steps_index[$1]:-} && -z ${steps_aliases[$1]:-} ]] || steps_die "steps_alias: '$1' twice"
  for steps_each in "${@:2}"; do
    [[ -n ${steps_index[$steps_each]:-} ]] || steps_die "steps_alias $1: no step '$steps_each'"
  done
  steps_aliases[$1]=${*:2}
}

problem() {
  printf '%s\n' "$@" | sed 's/^/  /' >&2
  step_failed=1
  return 1
}

skip() {
  steps_skip_reason=$*
  echo "skipped: $*"
  return 77
}

note() {
  printf '%s\n' "$@"
  [[ $step_log == /dev/null ]] || printf '   %s\n' "$@" >&"$steps_out"
}

step_passed() {
  local steps_j=${steps_index[$1]:-}
  [[ -n $steps_j && ${steps_results[steps_j]:-} == ok ]]
}

steps_shown() { # the name a report gives a step
  if [[ $steps_level == outer ]]; then echo "$1"; else echo "$steps_script: $1"; fi
}

steps_mark() { # steps_mark open|close: what begins a step's first and last line at this level
  if [[ $steps_level != outer ]]; then
    [[ $1 == open ]] && printf -- '-- '
  elif [[ $1 == open ]]; then
    printf '>>> '
  else
    printf '<<< '
  fi
}

steps_seconds() { printf '%d.%d' $(($1 / 1000)) $(($1 % 1000 / 100)); }

steps_list() {
  local steps_i steps_name steps_line
  [[ $steps_level == outer ]] && echo "checks (bash tools/test.sh [check...]):" ||
    echo "steps of $steps_script (bash $0 [step...]):"
  for steps_i in "${!steps_names[@]}"; do
    steps_name=${steps_names[steps_i]}
    steps_line=${steps_about[steps_i]}
    [[ -z ${steps_needs[steps_i]} ]] || steps_line+=" [needs ${steps_needs[steps_i]// /, }]"
    [[ ${steps_flags[steps_i]} != *" named-only "* ]] || steps_line+=" [only when named]"
    printf '  %-22s %s\n' "$steps_name" "$steps_line"
  done
  for steps_name in "${!steps_aliases[@]}"; do
    printf '  %-22s %s\n' "$steps_name" "selects: ${steps_aliases[$steps_name]}"
  done
}

steps_unknown() {
  local steps_kind=step
  [[ $steps_level == outer ]] && steps_kind=check
  {
    echo "$steps_script: no $steps_kind named '$1'. The ${steps_kind}s: ${steps_names[*]}"
    ((${#steps_aliases[@]} == 0)) || echo "and the selections: ${!steps_aliases[*]}"
  } >&2
  exit 2
}

run_steps() {
  local steps_arg steps_name steps_each steps_i steps_j steps_picked=() steps_added=()
  local -A steps_wanted=()
  for steps_arg; do
    case $steps_arg in
    -l | --list | -h | --help)
      steps_list
      exit 0
      ;;
    -*)
      steps_list >&2
      exit 2
      ;;
    *) steps_picked+=("$steps_arg") ;;
    esac
  done
  if ((${#steps_picked[@]} == 0)); then
    for steps_i in "${!steps_names[@]}"; do
      [[ ${steps_flags[steps_i]} == *" named-only "* ]] || steps_wanted[$steps_i]=1
    done
  fi
  for steps_name in "${steps_picked[@]}"; do
    if [[ -n ${steps_aliases[$steps_name]:-} ]]; then
      for steps_each in ${steps_aliases[$steps_name]}; do steps_wanted[${steps_index[$steps_each]}]=1; done
    elif [[ -n ${steps_index[$steps_name]:-} ]]; then
      steps_wanted[${steps_index[$steps_name]}]=1
    else
      steps_unknown "$steps_name"
    fi
  done
  # A step needs only earlier ones, so going backwards reaches the needs of needs too.
  for ((steps_i = ${#steps_names[@]} - 1; steps_i >= 0; steps_i--)); do
    [[ -n ${steps_wanted[$steps_i]:-} ]] || continue
    for steps_each in ${steps_needs[steps_i]}; do
      steps_j=${steps_index[$steps_each]}
      [[ -n ${steps_wanted[$steps_j]:-} ]] || steps_wanted[$steps_j]=needed
    done
  done
  for steps_i in "${!steps_names[@]}"; do
    [[ ${steps_wanted[$steps_i]:-} != needed ]] || steps_added+=("${steps_names[steps_i]}")
  done
  ((${#steps_added[@]} == 0)) || echo "also running what those need: ${steps_added[*]}"
  for steps_i in "${!steps_names[@]}"; do
    [[ -z ${steps_wanted[$steps_i]:-} ]] || steps_run "$steps_i"
  done
  finish
}

steps_run() {
  local steps_i=$1 steps_each steps_j
  for steps_each in ${steps_needs[steps_i]}; do
    steps_j=${steps_index[$steps_each]}
    case ${steps_results[steps_j]:-} in
    ok) ;;
    skipped)
      steps_report "$steps_i" skipped "not run, since $(steps_shown "$steps_each") was skipped"
      return
      ;;
    *)
      steps_report "$steps_i" "not run" "not run, since $(steps_shown "$steps_each") failed"
      return
      ;;
    esac
  done
  steps_execute "$steps_i"
}

steps_execute() {
  local steps_i=$1 steps_status steps_start steps_file
  echo "$(steps_mark open)$(steps_shown "${steps_names[steps_i]}")"
  step_failed=0
  steps_skip_reason=""
  steps_current=$steps_i
  steps_exit_trap=$(trap -p EXIT)
  trap steps_ended_script EXIT
  steps_start=${EPOCHREALTIME//[!0-9]/}
  if [[ ${steps_flags[steps_i]} == *" live "* ]]; then
    step_log=/dev/null
    eval "${steps_commands[steps_i]}"
    steps_status=$?
  else
    steps_file=$(tr -c 'A-Za-z0-9_.+\n-' '-' <<<"${steps_names[steps_i]}" | cut -c1-100)
    mkdir -p "$steps_root/build/logs/$steps_script"
    step_log=$steps_root/build/logs/$steps_script/$steps_file.log
    # A step's output is its log; nothing it runs can wait for input that never comes.
    eval "${steps_commands[steps_i]}" >"$step_log" 2>&1 </dev/null
    steps_status=$?
  fi
  steps_times[steps_i]=$(((${EPOCHREALTIME//[!0-9]/} - steps_start) / 1000))
  # A trap the step set is the step's business; otherwise the script's own comes back.
  if [[ $(trap -p EXIT) == "trap -- 'steps_ended_script' EXIT" ]]; then
    if [[ -n $steps_exit_trap ]]; then eval "$steps_exit_trap"; else trap - EXIT; fi
  fi
  steps_current=""
  if ((step_failed == 0)) && [[ -n $steps_skip_reason || $steps_status == 77 ]]; then
    [[ -n $steps_skip_reason ]] || steps_skip_reason=$(grep -v '^[[:space:]]*$' "$step_log" | tail -n 1)
    steps_report "$steps_i" skipped "${steps_skip_reason:-not all of it could run here (above)}"
  elif ((step_failed == 0 && steps_status == 0)); then
    steps_report "$steps_i" ok
  elif ((steps_status == 0)); then
    steps_report "$steps_i" failed "problems found" tail
  else
    steps_report "$steps_i" failed "status $steps_status" tail
  fi
  step_log=/dev/null
}

# A step that exits, or trips over an unset variable, ends the script: it still gets its report
# and the closing line, then the script's own exit trap runs, and the script fails.
steps_ended_script() {
  local steps_status=$?
  [[ -n $steps_current ]] || return
  exec 1>&"$steps_out" 2>&"$steps_err"
  steps_report "$steps_current" failed "status $steps_status, having ended the script" tail
  finish
  [[ -z $steps_exit_trap ]] || eval "${steps_exit_trap/#trap -- /steps_call_trap }"
  exit $((steps_status == 0 || steps_status == 77 ? 1 : steps_status))
}
steps_call_trap() { eval "$1"; }

steps_report() { # steps_report INDEX ok|failed|skipped|"not run" [DETAIL [tail]]
  local steps_i=$1 steps_result=$2 steps_detail=${3:-} steps_tail_wanted=${4:-} steps_name
  local steps_time="" steps_log_name
  steps_name=$(steps_shown "${steps_names[steps_i]}")
  [[ -z ${steps_times[steps_i]:-} ]] || steps_time=" ($(steps_seconds "${steps_times[steps_i]}") s)"
  if [[ $steps_result == skipped ]] && steps_fail_on_skip; then
    steps_result=failed
    steps_detail="skipped, and under CI=true a skip fails: $steps_detail"
  fi
  steps_results[steps_i]=$steps_result
  case $steps_result in
  ok)
    passed=$((passed + 1))
    echo "$(steps_mark close)ok: $steps_name$steps_time"
    ;;
  skipped)
    skipped=$((skipped + 1))
    echo "$(steps_mark close)SKIPPED: $steps_name: $steps_detail"
    ;;
  *)
    failed=$((failed + 1))
    if [[ $step_log != /dev/null && -n $steps_tail_wanted ]]; then
      tail -n "$steps_tail" "$step_log" | sed 's/^/  | /'
      steps_log_name=${step_log#"$steps_root"/}
      steps_detail="$steps_detail; last $steps_tail lines above, all in $steps_log_name"
    fi
    echo "$(steps_mark close)FAILED: $steps_name$steps_time: $steps_detail"
    ;;
  esac
}

finish() {
  local steps_i steps_line="$passed passed, $failed failed"
  ((skipped == 0)) || steps_line+=", $skipped skipped"
  if [[ $steps_level == outer ]]; then
    echo "$(steps_mark close)seconds per check:"
    for steps_i in "${!steps_names[@]}"; do
      [[ -n ${steps_results[steps_i]:-} ]] || continue
      printf '%10s  %-8s %s\n' "$(steps_seconds "${steps_times[steps_i]:-0}")" \
        "${steps_results[steps_i]}" "${steps_names[steps_i]}"
    done
    printf '%10s  %-8s %s\n' "$(steps_seconds $(((${EPOCHREALTIME//[!0-9]/} - steps_started) / 1000)))" \
      "" total
    echo "$(steps_mark close)$steps_line"
  else
    echo "$steps_line"
  fi
  ((failed == 0)) || return 1
  ((skipped == 0)) || return 77
}
