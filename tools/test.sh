#!/usr/bin/env bash
# The test command: has tools/setup-targets.sh install what the presets need (as root), then runs
# every check CI runs, each a workflow preset, in turn: those `cmake --workflow --list-presets`
# lists but the conveniences CMakePresets.json marks ("test-command": false), or only the presets
# named on its command line. Each preset's output is kept whole in build/logs/<preset>.log, of
# which a failing preset shows the last lines; a test skipped inside a preset is named with its
# reason. A table of seconds per preset, each failed one with its log, and "N passed, M failed"
# over them close the run, which exits 1 when a preset failed, and 77 when a test was skipped and
# none failed; under CI=true a skip is a failure, as CI must run everything.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

tail_lines=${TAIL_LINES:-30}

# The workflow presets the test command runs, in the order CMakePresets.json lists them.
workflow_presets() {
  local names
  names=$(cmake --workflow --list-presets | sed -n 's/^ *"\([^"]*\)".*/\1/p') || return 1
  python3 - "$names" <<'PYTHON'
import json, sys
marked = {w["name"] for w in json.load(open("CMakePresets.json"))["workflowPresets"]
          if w.get("vendor", {}).get("pwmill", {}).get("test-command") is False}
print("\n".join(name for name in sys.argv[1].split() if name not in marked))
PYTHON
}

case ${1:-} in
-l | --list | -h | --help)
  echo "bash tools/test.sh [PRESET...]: the workflow presets, in turn; by default:" \
    "$(workflow_presets 2>/dev/null | tr '\n' ' ')"
  cmake --workflow --list-presets
  exit 0
  ;;
esac

# A fresh machine has no cmake or python3 to list the presets with: the installer sets up every
# preset of its table first, or those named.
if ! command -v cmake >/dev/null || ! command -v python3 >/dev/null; then
  bash tools/setup-targets.sh "$@" || exit 1
fi
presets=("$@")
if (($# == 0)); then
  mapfile -t presets < <(workflow_presets)
  ((${#presets[@]})) || { echo "<<< FAILED: no workflow presets listed" >&2; exit 1; }
fi

# skipped_tests JUNIT_FILE: "NAME: reason" for each test the run skipped: the line after
# GoogleTest's "Skipped", else the last line the test wrote.
skipped_tests() {
  [[ -n $1 && -f $1 ]] || return 0
  python3 - "$1" <<'PYTHON'
import sys, xml.etree.ElementTree as tree
for case in tree.parse(sys.argv[1]).iter("testcase"):
    if case.find("skipped") is None:
        continue
    output = case.findtext("system-out") or ""
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    marks = [i for i, line in enumerate(lines[:-1]) if line.endswith(": Skipped")]
    reason = lines[marks[-1] + 1] if marks else lines[-1] if lines else "no reason given"
    print(f"{case.get('name')}: {reason}")
PYTHON
}

seconds() { printf '%d.%d' $(($1 / 1000)) $(($1 % 1000 / 100)); }
now() { echo $((${EPOCHREALTIME//[!0-9]/} / 1000)); }

started=$(now)
passed=0 failed=0 skipped=0
results=() times=() cpu=()
mkdir -p build/logs
# Without root the installer changes nothing, and says what is missing (status 77): the presets
# still run, and those lacking something fail; CI, which must run everything, fails at once.
bash tools/setup-targets.sh "${presets[@]}"
setup_status=$?
if ((setup_status == 77)) && [[ ${CI:-} != true ]]; then
  echo "<<< this machine lacks what some presets need (above): they may fail"
elif ((setup_status != 0)); then
  echo "<<< FAILED: the presets could not be set up (status $setup_status, above)"
  exit 1
fi
for preset in "${presets[@]}"; do
  log=build/logs/$preset.log
  echo ">>> $preset: cmake --workflow --preset $preset"
  rm -f "build/logs/$preset.cpu"
  begin=$(now)
  # The processor time too, which shows how much of the two cores a preset kept busy.
  /usr/bin/time -f '%U %S' -o "build/logs/$preset.cpu" cmake --workflow --preset "$preset" \
    >"$log" 2>&1 </dev/null
  status=$?
  took=$(($(now) - begin))
  times+=("$took")
  cpu+=("$(awk '{ printf "%d", ($1 + $2) * 1000 }' "build/logs/$preset.cpu" 2>/dev/null)")
  summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
  [[ -z $summary ]] || echo "   $summary"
  # The test preset writes junit.xml into the build folder the configure step names.
  folder=$(sed -n 's/^-- Build files have been written to: //p' "$log" | head -n 1)
  junit=""
  [[ -z $folder ]] || junit=$folder/junit.xml
  mapfile -t skips < <(skipped_tests "$junit")
  for skip in "${skips[@]}"; do echo "   skipped: $skip"; done
  if ((status != 0)); then
    tail -n "$tail_lines" "$log" | sed 's/^/  | /'
    echo "<<< FAILED: $preset ($(seconds "$took") s): status $status; last $tail_lines lines above, all in $log"
    results+=(failed)
    failed=$((failed + 1))
  elif ((${#skips[@]})) && [[ ${CI:-} == true ]]; then
    echo "<<< FAILED: $preset ($(seconds "$took") s): ${#skips[@]} tests skipped, and under CI=true a skip fails"
    results+=(failed)
    failed=$((failed + 1))
  elif ((${#skips[@]})); then
    echo "<<< SKIPPED: $preset ($(seconds "$took") s): ${#skips[@]} tests skipped (above)"
    results+=(skipped)
    skipped=$((skipped + 1))
  else
    echo "<<< ok: $preset ($(seconds "$took") s)"
    results+=(ok)
    passed=$((passed + 1))
  fi
done

echo "<<< seconds per preset (and of processor time, over both cores):"
for i in "${!presets[@]}"; do
  about=${presets[i]}
  [[ ${results[i]} != failed ]] || about+="  (its whole log: build/logs/${presets[i]}.log)"
  printf '%10s %10s  %-8s %s\n' "$(seconds "${times[i]}")" "$(seconds "${cpu[i]:-0}")" "${results[i]}" \
    "$about"
done
printf '%10s %10s  %-8s %s\n' "$(seconds $(($(now) - started)))" "" "" total
line="$passed passed, $failed failed"
((skipped == 0)) || line+=", $skipped skipped"
echo "<<< $line"
((failed == 0)) || exit 1
((skipped == 0)) || exit 77
