#!/usr/bin/env bash
# Builds pwmill and its whole test suite for each cross Linux target of cmake/targets.txt whose
# tests run under ctest (linux/386 and linux/arm64), with Debian's cross compilers and the
# target's preset, and runs it under qemu-user: unit tests, the end-to-end and hardening tests,
# which start the target's own pwmill through binfmt_misc. The 32-bit cost edges (2147483647,
# 2147483648, -2147483648) are end-to-end cases there. Left out under emulation: the long
# differential run (label `long`, native builds run it) and the process-listing check (qemu-user
# keeps its own copy of the arguments, which pwmill cannot reach). Also checks each build's
# version line names its target.
#
# tools/setup-targets.sh prepares the machine. Where it cannot (not root, no binfmt_misc), the
# check says "skipped" with the reason; under CI=true that counts as a failure.
# Ends with "N passed, M failed"; exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAILED: $*" >&2
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
  exit
}

# shellcheck source=tools/targets.sh
source tools/targets.sh || exit 1
cross=()
for target in "${targets[@]}"; do
  if [[ ${target_platform[$target]} == linux/* && ${target_ctest[$target]} == yes ]] &&
    target_cross "$target"; then
    cross+=("$target")
  fi
done
if ((${#cross[@]} == 0)); then
  fail "cmake/targets.txt names no cross Linux target whose tests run under ctest"
  finish
fi

mkdir -p build
bash tools/setup-targets.sh "${cross[@]}" 2>build/setup-targets.err
status=$?
reason=$(cat build/setup-targets.err)
case $status in
0) ;;
77)
  echo "skipped: ${reason#setup-targets: cannot set up the cross targets: }"
  [ "${CI:-}" = true ] && fail "cross targets skipped on CI"
  finish
  ;;
*)
  echo "$reason" >&2
  fail "setting up the cross targets"
  finish
  ;;
esac

for target in "${cross[@]}"; do
  preset=${target_preset[$target]}
  echo "-- $preset: build"
  if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -- -j2; }; then
    fail "building $preset"
    continue
  fi

  version=$("build/$preset/pwmill" -version)
  if [[ $version == "pwmill ${target_platform[$target]} version "* ]]; then
    pass
  else
    fail "$preset -version printed [$version]"
  fi

  echo "-- $preset: tests under qemu-user"
  log=build/$preset/ctest.log
  if ctest --preset "$preset" -j2 >"$log" 2>&1; then
    pass
  else
    grep -E '^\s+[0-9]+ - ' "$log" >&2
    fail "tests of $preset (log: $log)"
  fi
  grep -E 'tests passed|did not run' -A2 "$log" | grep -Ev '^--$'
done

finish
