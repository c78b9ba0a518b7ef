#!/usr/bin/env bash
# The test command: installs what a fresh Debian machine lacks (as root), then runs every check CI
# runs, each a workflow preset (`cmake --workflow --list-presets`), in turn, or only the presets
# named on its command line. Each preset's output is kept in build/logs/<preset>.log, of which a
# failing preset shows the last lines; a test skipped inside a preset is named with its reason. A
# table of seconds per preset and "N passed, M failed" over them close the run, which exits 1 when
# a preset failed, and 77 when a test was skipped and none failed; under CI=true a skip is a
# failure, as CI must run everything.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

presets=(ci tidy sanitize fuzz linux-386 linux-arm64 windows-amd64 windows-386 release-check)
packages=(cmake ninja-build g++ clang clang-tidy clang-format iwyu git python3 unicode-data
  libgtest-dev libbenchmark-dev libcrypt-dev libfuzzer-14-dev shellcheck valgrind devscripts
  binutils dpkg-dev lintian zip unzip time file groff man-db qemu-user umoci jq skopeo podman runc)
tail_lines=${TAIL_LINES:-30}

case ${1:-} in
-l | --list | -h | --help)
  echo "bash tools/test.sh [PRESET...]: the workflow presets, in turn; by default: ${presets[*]}"
  cmake --workflow --list-presets
  exit 0
  ;;
esac
(($# == 0)) || presets=("$@")

missing_packages() {
  local package
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      echo "$package"
  done
}

install_packages() {
  local missing
  mapfile -t missing < <(missing_packages)
  ((${#missing[@]})) || return 0
  if [[ $(id -u) != 0 ]]; then
    echo "missing packages (run as root to install them): ${missing[*]}" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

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
if ! install_packages; then
  # The presets cannot run without what is missing; the reason is above.
  echo "<<< FAILED: the packages this machine lacks could not be installed"
  exit 1
fi
# Without root or binfmt_misc the cross targets cannot be set up (status 77, the reason above):
# the other presets still run, and CI, which must run everything, fails.
bash tools/setup-targets.sh
setup_status=$?
if ((setup_status == 77)) && [[ ${CI:-} != true ]]; then
  echo "<<< the cross targets are not set up here: their presets may fail"
elif ((setup_status != 0)); then
  echo "<<< FAILED: the cross targets could not be set up (status $setup_status, above)"
  exit 1
fi
for preset in "${presets[@]}"; do
  log=build/logs/$preset.log
  echo ">>> $preset: cmake --workflow --preset $preset"
  # The test preset writes junit.xml into its build folder; this run's is newer than the mark.
  touch build/logs/.mark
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
  junit=$(find build -mindepth 2 -maxdepth 2 -name junit.xml -newer build/logs/.mark | head -n 1)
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
  printf '%10s %10s  %-8s %s\n' "$(seconds "${times[i]}")" "$(seconds "${cpu[i]:-0}")" "${results[i]}" \
    "${presets[i]}"
done
printf '%10s %10s  %-8s %s\n' "$(seconds $(($(now) - started)))" "" "" total
line="$passed passed, $failed failed"
((skipped == 0)) || line+=", $skipped skipped"
echo "<<< $line"
((failed == 0)) || exit 1
((skipped == 0)) || exit 77
