#!/usr/bin/env bash
# shellcheck disable=SC1003 # cases end in backslashes before closing single quotes on purpose
# Cross-builds pwmill.exe for 32- and 64-bit Windows and runs both under wine: the shared table of
# cases, raw command lines, the password blanked in the process listing (both command lines of a
# 32-bit process), memory at exit, the console. 32-bit wine runs under qemu-i386, a minute per
# process, so windows/386 runs a few cases chosen by name. As root, installs what is missing
# (tools/setup-targets.sh for wine32 and qemu-user); without 32-bit wine its steps are skipped,
# which CI counts as a failure.
#
# What this covers, and what it leaves out, for each Windows target: the README's Targets table.
#
# Usage: check-windows.sh [--list | STEP...]
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
source tools/require-packages.sh
source tools/steps.sh
source tools/program-checks.sh
build_386=build/windows-386
build_amd64=build/windows-amd64
work=$root/$build_amd64/check
prefix=$root/$build_amd64/wine-prefix
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
check_runs=$root/build/ci/tests/windows/pwmill_check_runs
verify_hash=$root/build/ci/tests/windows/pwmill_verify_hash

# report WHAT REASONS: one case of a step, a problem of the step when REASONS is not empty.
report() {
  if [[ -n $2 ]]; then
  problem "$1:$2"
  fi
}

# --- Tools -------------------------------------------------------------------------------------

step --about "mingw-w64, wine64 and the native helpers' libraries, installed when root" packages \
  require_packages g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 cmake \
  ninja-build g++ file libcrypt-dev libgtest-dev bsdutils
# wine32 and qemu-i386 registered with binfmt_misc; without them only windows/386 is skipped.
step --needs packages --about "32-bit wine under qemu-i386 (tools/setup-targets.sh)" wine32 \
  bash tools/setup-targets.sh

# --- Builds ------------------------------------------------------------------------------------

for preset in windows-386 windows-amd64; do
  step --needs packages --about "pwmill.exe and the Windows helpers" "$preset-build" build_preset "$preset"
done
# The judges of the runs are native and share the oracle of the test suite; the folder is the
# one the suite itself builds, so a full run compiles them once.
step --needs packages --about "the judges of the runs, in the ci build" native-helpers \
  build_preset ci pwmill_check_runs pwmill_verify_hash

# --- The executables as files ------------------------------------------------------------------

check_executable() { # check_executable <exe> <`file` description> <platform> <other> <flags>
  local why="" description imports flags
  description=$(file -b "$1")
  [[ $description == "$2"* ]] || why+=" file says: $description;"
  grep -aq "$3" "$1" || why+=" no platform text $3;"
  ! grep -aq "$4" "$1" || why+=" holds the platform text $4;"
  # Only DLLs that every Windows has: no compiler runtime may be needed beside the program.
  imports=$(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p')
  [[ -n $imports ]] || why+=" no imports found;"
  while read -r dll; do
    [[ -z $dll || ${dll,,} =~ ^(kernel32|advapi32|msvcrt|ucrtbase|api-ms-win-.*)\.dll$ ]] ||
      why+=" imports $dll;"
  done <<<"$imports"
  # Loaded at a random address (which needs its relocations) and never run from data pages.
  flags=$(x86_64-w64-mingw32-objdump -p "$1" | sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p')
  for flag in $5; do
    grep -qw "$flag" <<<"$flags" || why+=" no $flag;"
  done
  ! x86_64-w64-mingw32-objdump -p "$1" | grep -q "relocations stripped" ||
    why+=" relocations stripped;"
  report "$1" "$why"
}
executables() {
  check_executable "$build_386/pwmill.exe" "PE32 executable (console) Intel 80386" \
    windows/386 windows/amd64 "DYNAMIC_BASE NX_COMPAT"
  check_executable "$build_amd64/pwmill.exe" "PE32+ executable (console) x86-64" \
    windows/amd64 windows/386 "DYNAMIC_BASE NX_COMPAT HIGH_ENTROPY_VA"
}
step --needs windows-386-build,windows-amd64-build --about "PE kind, platform text, imports, flags" \
  executables executables

# --- Wine --------------------------------------------------------------------------------------

# One 64-bit prefix serves both: its syswow64 half, which 32-bit wine fills in when the prefix is
# made, runs the 32-bit programs. Without room reserved up to 3 GiB, qemu cannot place the page
# 32-bit wine shares with its server.
export WINEPREFIX=$prefix WINEDEBUG=-all LC_ALL=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
export QEMU_RESERVED_VA=0xc0000000
unset DISPLAY WAYLAND_DISPLAY
trap '"$wineserver" -k 2>/dev/null' EXIT
wine_prefix() {
  rm -rf "$work"
  mkdir -p "$work"
  local with_386=""
  step_passed wine32 && with_386=yes
  if [[ ! -f $prefix/system.reg || ( -n $with_386 && ! -f $prefix/drive_c/windows/syswow64/kernel32.dll ) ]]; then
    note "preparing the wine prefix $prefix (minutes when its 32-bit half is emulated)"
    rm -rf "$prefix"
    timeout -k 10 1200 "$wine" wineboot -i </dev/null || problem "wineboot failed" || return
    timeout -k 10 1200 "$wineserver" -w # until the last set-up process has ended
    [[ -z $with_386 || -f $prefix/drive_c/windows/syswow64/kernel32.dll ]] ||
      problem "the 32-bit half of the wine prefix is missing" || return
  fi
  # One server for the whole check: each wine command would otherwise start its own.
  "$wineserver" -p
}
step --needs packages --about "one wine prefix for both, with its 32-bit half when wine32 is there" \
  wine-prefix wine_prefix

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
status=0
shown() { cat -A "$1" | head -c 400; } # a file's bytes made visible for a failure message

# run_table <exe> <platform> [focus] [closed-all|closed-per-status]: the shared table's cases,
# started by the 64-bit runner (cheap under wine) and judged natively.
run_table() {
  local exe=$1 platform=$2
  shift 2
  timeout -k 10 3000 "$wine" "$build_amd64/pwmill_run_cases.exe" "$(windows_path "$root/$exe")" \
    "$(windows_path "$root/tests/cases/runs.txt")" "$(windows_path "$work/results")" "$@" \
    </dev/null >"$work/runner.log" 2>&1 || report "runner for $exe" " $(cat "$work/runner.log")"
  local focus=""
  [[ ${1:-} == focus ]] && focus=focus
  "$check_runs" "$root" "$work/results" "$platform" $focus >"$work/judged"
  grep '^FAIL' "$work/judged"
  local counts
  counts=$(tail -n 1 "$work/judged")
  note "$exe: ${counts% *} runs as expected, ${counts#* } not"
  [[ ${counts#* } == 0 && ${counts% *} -gt 0 ]] || problem "runs of the table with $exe failed (above)"
}

# run_raw <launcher> <exe> <command line> [listing]: the exe started with exactly this command line
run_raw() {
  printf '%s' "$3" >"$work/line"
  local listing=()
  [[ $# -gt 3 ]] && listing=("$(windows_path "$work/listing")")
  timeout -k 10 1200 "$wine" "$1" "$(windows_path "$root/$2")" \
    "$(windows_path "$work/line")" "${listing[@]}" >"$work/out" 2>"$work/err" </dev/null
  status=$?
}
expect_hash() { # expect_hash <what> <password> <cost>, after a run
  local why=""
  [[ $status -eq 0 ]] || why+=" status $status;"
  [[ ! -s $work/err ]] || why+=" stderr [$(shown "$work/err")];"
  "$verify_hash" "$2" "$3" "$work/out" 2>"$work/verify" || why+=" $(cat "$work/verify");"
  report "$1" "$why"
}
# expect_listing <what> <command line> <the line as listed while hashing> [<copies>]: each copy of
# the command line (a 32-bit child has two) first as given, then blanked.
expect_listing() {
  local expected actual why="" copy
  expected=$(for ((copy = 0; copy < ${4:-1}; ++copy)); do printf '%s\n%s\n' "$2" "$3"; done; printf x)
  actual=$(cat "$work/listing" 2>/dev/null; printf x)
  [[ $actual == "$expected" ]] || why=" listed [$(shown "$work/listing")]"
  report "$1" "$why"
}

# The Linux memory test's outcomes: <name> <password bytes> <status> <the command line at exit>
# <arguments>, "PW" standing for the password and "WORD" for a word after it, the rest of a
# passphrase that was not quoted. A run that hashes blanks its command line from the password on
# before hashing starts, and so does a cost bcrypt refuses; the other outcomes leave the command
# line as given, the process's own.
memory_cases=(
  ShortPasswordHashed       12  0 blanked  '-cost 4 PW'
  LongPasswordHashed        110 0 blanked  '-cost 4 PW WORD'
  PasswordAfterTerminator   40  0 blanked  '-cost=4 -- PW'
  PasswordAsUndefinedOption 40  2 as-given '-cost 4 -PW'
  PasswordAsCostValue       40  2 as-given '-cost PW'
  CostRefused               40  1 blanked  '-cost 32 PW'
  VersionRequested          40  0 as-given '-version PW'
  HelpRequested             40  0 as-given '-h PW'
)
# memory_case NAME: the index of the case of that name.
memory_case() {
  local i
  for ((i = 0; i < ${#memory_cases[@]}; i += 5)); do
    [[ ${memory_cases[i]} != "$1" ]] || { echo "$i"; return; }
  done
  problem "no memory case $1"
  echo -1
}
# expect_clean_memory <exe> <copies of the command line> <case index>: pwmill_memory_scan stops the
# program at its exit and searches all its memory (tests/windows/memory_scan.cpp). No copy of the
# password, of its bcrypt key or of a word after it may be left but in the places wine keeps for
# itself, which a program on Windows does not have (named by the scanner, see docs/windows.md),
# and, where the outcome leaves it, the command line as given: the buffer of each command line in
# the process parameters. There, the password must then be found, and the marker the scanner puts
# in the program name's place always: both show that the search sees the child's memory.
expect_clean_memory() {
  local exe=$1 copies=$2 name=${memory_cases[$3]} bytes=${memory_cases[$3 + 1]}
  local status=${memory_cases[$3 + 2]} at_exit=${memory_cases[$3 + 3]} arguments=${memory_cases[$3 + 4]}
  local report=$work/memory-$name-${exe//\//-} why="" flags copy secrets='(password|key|word)'
  rm -f "$report"
  # shellcheck disable=SC2086 # the arguments are words without blanks
  timeout -k 10 1200 "$wine" "$build_amd64/pwmill_memory_scan.exe" "$(windows_path "$root/$exe")" \
    "$(windows_path "$report")" "$bytes" $arguments >/dev/null 2>"$work/scan-error" </dev/null ||
    why+=" scanner failed: $(cat "$work/scan-error");"
  if [[ ! -f $report ]]; then
    report "memory at exit of $exe, $name" "$why no report"
    return
  fi
  grep -qx stopped "$report" || why+=" not stopped at its exit;"
  grep -qx "status $status" "$report" || why+=" $(grep '^status' "$report") instead of $status;"
  grep -q '^scanned [1-9].* 0 unreadable;' "$report" || why+=" $(grep '^scanned' "$report");"
  flags=$(sed -n 's/^heap flags //p' "$report")
  [[ $flags == 0x* ]] && ((!(flags & 0x20))) || why+=" heap flags $flags (free blocks filled);"
  [[ $(grep -c '^copy ' "$report") -eq $copies ]] || why+=" $(grep -c '^copy ' "$report") command lines;"
  why+=$(grep -E "^found elsewhere $secrets" "$report" | sed 's/^/ /; s/$/;/')
  if [[ $at_exit == blanked ]]; then
    why+=$(grep -E "^found command-line $secrets" "$report" | sed 's/^/ /; s/$/;/')
  fi
  while read -r copy; do
    if [[ $at_exit == as-given ]] &&
      ! grep -q "^found command-line password-utf16 .* in the command line of the $copy " "$report"; then
      why+=" password not found in the command line of the $copy;"
    fi
    if ! grep -q "^found command-line marker-utf16 .* in the command line of the $copy " "$report"; then
      why+=" marker not found in the command line of the $copy;"
    fi
  done < <(sed -n 's/^copy //p' "$report")
  report "memory at exit of $exe, $name" "$why"
}

# --- windows/amd64 -----------------------------------------------------------------------------

exe_amd64=$build_amd64/pwmill.exe
exe=$exe_amd64
launch_raw=$build_amd64/pwmill_launch_raw.exe

run() { # run <argument>...: pwmill.exe with these arguments, as wine quotes them
  timeout -k 10 120 "$wine" "$exe" "$@" >"$work/out" 2>"$work/err" </dev/null
  status=$?
}
salts() {
  run -cost 4 same
  cp "$work/out" "$work/first"
  run -cost 4 same
  local why=""
  "$verify_hash" same 4 "$work/first" 2>/dev/null || why+=" first line is no hash;"
  [[ $(cut -c8-29 "$work/first") != $(cut -c8-29 "$work/out") ]] || why+=" same salt twice;"
  report "two runs draw different salts" "$why"
}

# A stream the process was started without: a hash that cannot be written is a failure (status
# 1, as for any failed write of the result), reported with the system's own message for the
# error, not its number; a missing error stream changes nothing, the status stays that of the
# outcome. (Wine itself fails when both are closed, so one at a time.)
expect_status_without() { # expect_status_without <stdout|stderr> <status> <arg>...
  local stream=$1 expected=$2 why="" reason
  shift 2
  if [[ $stream == stdout ]]; then
    timeout -k 10 120 "$wine" "$exe" "$@" >&- 2>"$work/err"
  else
    timeout -k 10 120 "$wine" "$exe" "$@" >/dev/null 2>&-
  fi
  status=$?
  [[ $status -eq $expected ]] || why+=" status $status;"
  if [[ $stream == stdout ]]; then
    reason=$(sed -n 's/^Error writing output: //p' "$work/err")
    [[ -n $reason && ! $reason =~ ^error\ [0-9]+$ && $(wc -l <"$work/err") -eq 1 ]] ||
      why+=" stderr [$(shown "$work/err")];"
  fi
  report "[$*] without $stream" "$why"
}
missing_streams() {
  expect_status_without stdout 1 -cost 4 pw
  expect_status_without stderr 2 -nope
  expect_status_without stderr 1 -cost 32 pw
}

# Raw command lines, as another Windows program may pass them: <line> <password> <cost>.
raw_cases=(
  'pwmill -cost 4 a\\\"b'                  'a\"b'           4
  'pwmill -cost 4 "a\\" tail'              'a\'             4
  'pwmill -cost 4 \\\\"x y"'               '\\x y'          4
  'pwmill -cost 4 back\\slash\'            'back\\slash\'   4
  'pwmill -cost 4 "say ""hi"" now"'        'say "hi'        4
  'pwmill -cost 4 """a b"""'               '"a'             4
  'pwmill -cost 4 a""b'                    'ab'             4
  'pwmill -cost 4 "open end'               'open end'       4
  $'pwmill\t-cost\t4 \t"a\tb"\t'           $'a\tb'          4
  'pwmill -cost 4 "é 漢😀"'                'é 漢😀'         4
  '"C:\no such\dir\" -cost 4 pw'           ''               12
  '  pwmill  -cost=4  ""  second'          ''               4
  ''                                       ''               12
  $' \t '                                  ''               12
)
raw_command_lines() {
  local i why=""
  for ((i = 0; i < ${#raw_cases[@]}; i += 3)); do
    run_raw "$launch_raw" "$exe" "${raw_cases[i]}"
    expect_hash "raw command line [${raw_cases[i]}]" "${raw_cases[i + 1]}" "${raw_cases[i + 2]}"
  done
  run_raw "$launch_raw" "$exe" 'pwmill -cost "1 2" pw'
  [[ $status -eq 2 ]] || why+=" status $status;"
  cmp -s "$work/err" <(printf 'invalid value "1 2" for flag -cost: parse error\n'; cat tests/expected/help.txt) ||
    why+=" stderr [$(shown "$work/err")];"
  [[ ! -s $work/out ]] || why+=" stdout [$(shown "$work/out")];"
  report "raw command line with a quoted option value" "$why"
}

# Process listings: before hashing starts, the command line is blanked from the password's first
# unit to its end, the words after it with it (most likely the rest of a passphrase that was not
# quoted); what stands before keeps its place. <name> <line> <password> <the part of the line
# before the password>; the blanks count UTF-16 units.
listing_cases=(
  quoted-blank       'pwmill -cost 13 "se cret" tail'                'se cret'    'pwmill -cost 13 '
  quotes-backslashes 'pwmill -cost=13 pa\"ss\\"w d" tail'            'pa"ss\w d'  'pwmill -cost=13 '
  doubled-quote      'pwmill -cost=13 "a""b c" tail'                 'a"b'        'pwmill -cost=13 '
  non-ascii-tabs     $'pwmill\t-cost=13\t"é 漢"\ttail'               'é 漢'       $'pwmill\t-cost=13\t'
  passphrase         'pwmill -cost 13 correct horse battery staple'  'correct'    'pwmill -cost 13 '
)
# blanked_from <line> <part before>: the line as listed once blanked after that part.
blanked_from() {
  local rest=${1#"$2"} units
  units=$(($(printf '%s' "$rest" | iconv -f UTF-8 -t UTF-16LE | wc -c) / 2))
  printf '%s%*s' "$2" "$units" ''
}
# listed EXE COPIES NAME...: each named listing case hashed while its listing is watched.
listed() {
  local exe=$1 copies=$2 name i
  shift 2
  for name in "$@"; do
    for ((i = 0; i < ${#listing_cases[@]}; i += 4)); do
      [[ ${listing_cases[i]} == "$name" ]] || continue
      run_raw "$launch_raw" "$exe" "${listing_cases[i + 1]}" listing
      expect_hash "hash while listed [${listing_cases[i + 1]}]" "${listing_cases[i + 2]}" 13
      expect_listing "listing of [${listing_cases[i + 1]}]" "${listing_cases[i + 1]}" \
        "$(blanked_from "${listing_cases[i + 1]}" "${listing_cases[i + 3]}")" "$copies"
      continue 2
    done
    problem "no listing case $name"
  done
}

# Out of memory, every argument after the program name leaves the command lines, found without
# memory to read them into, and the one line is written. pwmill_out_of_memory (tests/windows/
# out_of_memory.cpp) makes the calls pwmill's main makes then, with every allocation failing.
out_of_memory_line='Error generating hash: out of memory'
out_of_memory_listed() { # out_of_memory_listed <exe> <copies>
  local line='"Z:\no such\oom.exe" -cost=13 correct "horse battery"  staple\' why=""
  run_raw "$launch_raw" "$1" "$line" listing
  [[ $status -eq 1 ]] || why+=" status $status;"
  cmp -s "$work/err" <(printf '%s\n' "$out_of_memory_line") || why+=" stderr [$(shown "$work/err")];"
  report "out of memory with [$line]" "$why"
  expect_listing "listing out of memory of [$line]" "$line" \
    "$(blanked_from "$line" '"Z:\no such\oom.exe"')" "$2"
}

# clean_memory EXE COPIES NAME...: no copy of the password in memory at exit, for each named case.
clean_memory() {
  local exe=$1 copies=$2 name
  shift 2
  for name in "$@"; do
    expect_clean_memory "$exe" "$copies" "$(memory_case "$name")"
  done
}

# A console set to code page 437 shows an option error's non-ASCII value as the characters they
# are. Wine gives a console only on a terminal, so the reader runs under script(1).
console() {
  local value expected why
  for value in "é漢" "😀"; do
    rm -f "$work/console"
    timeout -k 10 120 script -qec "$(printf '%q ' "$wine" "$build_amd64/pwmill_console_capture.exe" \
      "$(windows_path "$work/console")" "$(windows_path "$root/$exe")" -cost "$value")" \
      /dev/null </dev/null >/dev/null 2>&1
    expected="invalid value \"$value\" for flag -cost: parse error"
    why=""
    [[ -f $work/console ]] || why+=" no console text (see $work);"
    grep -qxF "$expected" "$work/console" 2>/dev/null || why+=" console shows [$(shown "$work/console")];"
    report "console shows [$value]" "$why"
  done
  # The out-of-memory line, with every allocation failing: nothing to convert it in but the stack.
  rm -f "$work/console"
  timeout -k 10 120 script -qec "$(printf '%q ' "$wine" "$build_amd64/pwmill_console_capture.exe" \
    "$(windows_path "$work/console")" "$(windows_path "$root/$build_amd64/pwmill_out_of_memory.exe")" \
    -cost 13 correct horse)" /dev/null </dev/null >/dev/null 2>&1
  why=""
  grep -qxF "$out_of_memory_line" "$work/console" 2>/dev/null ||
    why+=" console shows [$(shown "$work/console" 2>/dev/null)];"
  report "console shows the out-of-memory line" "$why"
}

# region_probe <exe>: the secret region's thread leaves nothing of its work on its stack when it
# ends, where a plain thread's marker is still found (tests/windows/region_probe.cpp).
region_probe() {
  timeout -k 10 1200 "$wine" "$1" >"$work/region" 2>&1 </dev/null ||
    report "the region's stack at its thread's end" " $(tr '\n' ' ' <"$work/region")"
}

amd64_needs="wine-prefix,windows-amd64-build,native-helpers"
step --needs "$amd64_needs" --about "the shared table, each case also with its stream closed" \
  amd64-table run_table "$exe_amd64" windows/amd64 closed-all
step --needs "$amd64_needs" --about "two runs draw different salts" amd64-salts salts
step --needs "$amd64_needs" --about "streams the process was started without" amd64-missing-streams \
  missing_streams
step --needs "$amd64_needs" --about "raw command lines as another program may pass them" \
  amd64-raw-command-lines raw_command_lines
step --needs "$amd64_needs" --about "the password and the words after it blanked in the listing" \
  amd64-listing listed "$exe_amd64" 1 quoted-blank quotes-backslashes doubled-quote \
  non-ascii-tabs passphrase
step --needs "$amd64_needs" --about "no copy of the password in memory at exit, every outcome" \
  amd64-memory clean_memory "$exe_amd64" 1 ShortPasswordHashed LongPasswordHashed \
  PasswordAfterTerminator PasswordAsUndefinedOption PasswordAsCostValue CostRefused \
  VersionRequested HelpRequested
step --needs "$amd64_needs" --about "every argument blanked out of memory, nothing allocated" \
  amd64-out-of-memory out_of_memory_listed "$build_amd64/pwmill_out_of_memory.exe" 1
step --needs "$amd64_needs" --about "the region's thread clears its stack before it ends" \
  amd64-region region_probe "$build_amd64/pwmill_region_probe.exe"
step --needs "$amd64_needs" --about "option errors and the out-of-memory line on a real console, code page 437" \
  amd64-console console

# --- windows/386 -------------------------------------------------------------------------------

exe_386=$build_386/pwmill.exe
# with_guest_base COMMAND...: the listing and memory runs read the child's memory, which wine
# reads from the emulator's process: the child's addresses are placed at a known offset there,
# which the helpers add.
with_guest_base() {
  local status
  export QEMU_GUEST_BASE=0x10000
  "$@"
  status=$?
  unset QEMU_GUEST_BASE
  return "$status"
}
i386_needs="wine32,wine-prefix,windows-386-build,windows-amd64-build,native-helpers"
step --needs "$i386_needs" --about "the table's focus cases, one per status with its stream closed" \
  386-table run_table "$exe_386" windows/386 focus closed-per-status
# Both command lines read by the 64-bit launcher: the child's own 32-bit one and the copy in its
# 64-bit process parameters.
step --needs "$i386_needs" --about "the password and the words after it blanked in both command lines" \
  386-listing with_guest_base listed "$exe_386" 2 quotes-backslashes non-ascii-tabs passphrase
step --needs "$i386_needs" --about "every argument blanked in both command lines out of memory" \
  386-out-of-memory with_guest_base out_of_memory_listed "$build_386/pwmill_out_of_memory.exe" 2
step --needs "$i386_needs" --about "the region's thread clears its stack before it ends" \
  386-region region_probe "$build_386/pwmill_region_probe.exe"
# Two hashes: a short password, and a long one with an argument after it.
step --needs "$i386_needs" --about "no copy of the password in memory at exit, two hashes" \
  386-memory with_guest_base clean_memory "$exe_386" 2 ShortPasswordHashed LongPasswordHashed

# --- ctest -------------------------------------------------------------------------------------
step --needs packages --about "its tests under wine64 (workflow preset windows-amd64)" amd64-ctest \
  run_workflow windows-amd64
step --needs packages,wine32 --about "its tests under 32-bit wine (workflow preset windows-386)" \
  386-ctest run_workflow windows-386

run_steps "$@"
