# Sourced by the test command and the check scripts that run named steps: check NAME COMMAND...
# runs one step and counts it; a step may also fail itself by setting step_failed=1 and going
# on, to report all it finds. finish prints "N passed, M failed" and fails if any step did.
passed=0
failed=0
step_failed=0
check() {
  local name=$1
  shift
  echo "== $name"
  step_failed=0
  if "$@" && ((step_failed == 0)); then
    passed=$((passed + 1))
  else
    echo "FAILED: $name" >&2
    failed=$((failed + 1))
  fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
}
