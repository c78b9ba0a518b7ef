#!/usr/bin/env bash
# Builds pwmill and its test suite for each cross target of cmake/targets.txt whose tests run under
# ctest, with the target's workflow preset, and runs the suite under the target's emulator:
# qemu-user through binfmt_misc for Linux, wine for Windows (32-bit wine itself under qemu-i386).
# A Linux build's version line is checked too; a Windows one's is a case of the shared table. What
# that covers and leaves out for each target: the README's Targets table. tools/setup-targets.sh
# prepares the machine; where it cannot (not root, no binfmt_misc), the steps are skipped with its
# reason, which CI counts as a failure.
#
# Usage: check-targets.sh [--list | STEP...]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
source tools/steps.sh
source tools/program-checks.sh
# shellcheck source=tools/targets.sh
source tools/targets.sh || exit 1

cross=()
for target in "${targets[@]}"; do
  if [[ ${target_ctest[$target]} == yes ]] && target_cross "$target"; then
    cross+=("$target")
  fi
done

# version_names TARGET: the build's version line names the target as the registry does.
version_names() {
  local line
  line=$("build/${target_preset[$1]}/pwmill" -version) || problem "-version failed" || return
  [[ $line == "pwmill ${target_platform[$1]} version "* ]] || problem "-version printed [$line]"
  note "$line"
}

no_cross_target() { problem "cmake/targets.txt names no cross target whose tests run under ctest"; }

if ((${#cross[@]} == 0)); then
  step registry no_cross_target
fi
step --about "the cross targets' packages and binfmt_misc handlers" setup \
  bash tools/setup-targets.sh "${cross[@]}"
for target in "${cross[@]}"; do
  preset=${target_preset[$target]}
  step --needs setup --about "its build and its test suite under ${target_emulator[$target]} (workflow preset $preset)" \
    "$target" run_workflow "$preset"
  if [[ ${target_platform[$target]} == linux/* ]]; then
    step --needs "$target" "$target-version" version_names "$target"
  fi
done

run_steps "$@"
