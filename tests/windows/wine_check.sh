#!/usr/bin/env bash
# shellcheck disable=SC1003 # cases end in backslashes before closing single quotes on purpose
# One check of a Windows build under wine, run by ctest (tests/windows/CMakeLists.txt registers
# each). The test preset sets wine's environment (the prefix, quiet debug output, the room 32-bit
# wine needs under qemu); the programs started here are the build's pwmill.exe, the 64-bit
# helpers that start it and read its memory, and the native judges that check what they saw with
# libxcrypt.
#
# Usage: wine_check.sh CHECK SOURCE-DIR EXE-DIR HELPER-DIR JUDGE-DIR WORK-DIR COPIES [CASE...]
#   CHECK       the name of a check function below (the dispatch at the end lists them; what
#               each shows: CONTRIBUTING.md, The checks)
#   EXE-DIR     the build's folder of pwmill.exe and its own helpers
#   HELPER-DIR  the 64-bit helpers (for the 32-bit build, the windows-amd64 preset's)
#   JUDGE-DIR   the native judges
#   COPIES      the copies of the command line a process of this build has: 1, or 2 for a 32-bit
#               process, whose 64-bit process parameters hold one too
#   CASE        for memory: a case of tests/cases/memory_outcomes.txt, as its reader
#               (memory_outcomes.cmake) gives it: NAME BYTES OUTCOME AT-EXIT ARGUMENT...
# and, in the environment, what the build is to be (from cmake/ReleaseTargets.cmake) and how a
# run's status is judged:
#   PWMILL_WINDOWS_PLATFORM         the platform text of its version line
#   PWMILL_WINDOWS_PE_KIND          the executable's kind as file(1) describes it
#   PWMILL_WINDOWS_OTHER_PLATFORMS  the other Windows targets' platforms, blank-separated
#   PWMILL_WINDOWS_EXIT_STATUS      the native pwmill_exit_status, which gives the exit status
#                                   of each kind of outcome
set -uo pipefail

if (($# < 7)); then
  echo "usage: wine_check.sh CHECK SOURCE-DIR EXE-DIR HELPER-DIR JUDGE-DIR WORK-DIR COPIES [CASE...]" >&2
  exit 2
fi
check=$1 root=$2 exes=$3 helpers=$4 judges=$5 work=$6 copies=$7
memory_case=("${@:8}")
for variable in PWMILL_WINDOWS_PLATFORM PWMILL_WINDOWS_PE_KIND PWMILL_WINDOWS_EXIT_STATUS; do
  [[ -n ${!variable:-} ]] || {
    echo "$variable is not set: run the checks with ctest, which tests/windows/CMakeLists.txt tells" >&2
    exit 2
  }
done
platform=$PWMILL_WINDOWS_PLATFORM
exe=$exes/pwmill.exe
wine=/usr/lib/wine/wine64
export LC_ALL=C.UTF-8
[[ $check == executable || -n ${WINEPREFIX:-} ]] || {
  echo "WINEPREFIX is not set: run the tests with their test preset (ctest --preset windows-...)" >&2
  exit 2
}
rm -rf "$work"
mkdir -p "$work" || exit 1

failures=0
# report WHAT REASONS: one case of the check, failed when REASONS is not empty.
report() {
  if [[ -n $2 ]]; then
    echo "FAIL $1:$2"
    failures=$((failures + 1))
  fi
}
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
# status_of KIND: the exit status of a kind of outcome, as the tests' table reader gives it.
status_of() { "$PWMILL_WINDOWS_EXIT_STATUS" "$1"; }
shown() { cat -A "$1" | head -c 400; } # a file's bytes made visible for a failure message
status=0

# --- The executable as a file --------------------------------------------------------------------

# PE kind, platform text, imports only from DLLs every Windows has (no compiler runtime beside
# the program), loaded at a random address and never run from data pages.
executable() {
  local description imports flags why="" kind=$PWMILL_WINDOWS_PE_KIND other expected_flags
  if [[ $copies == 2 ]]; then
    expected_flags="DYNAMIC_BASE NX_COMPAT"
  else
    expected_flags="DYNAMIC_BASE NX_COMPAT HIGH_ENTROPY_VA"
  fi
  description=$(file -b "$exe")
  [[ $description == "$kind"* ]] || why+=" file says: $description;"
  grep -aq "$platform" "$exe" || why+=" no platform text $platform;"
  for other in ${PWMILL_WINDOWS_OTHER_PLATFORMS:-}; do
    ! grep -aq "$other" "$exe" || why+=" holds the platform text $other;"
  done
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
  [[ -n $imports ]] || why+=" no imports found;"
  while read -r dll; do
    [[ -z $dll || ${dll,,} =~ ^(kernel32|advapi32|msvcrt|ucrtbase|api-ms-win-.*)\.dll$ ]] ||
      why+=" imports $dll;"
  done <<<"$imports"
  flags=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p')
  for flag in $expected_flags; do
    grep -qw "$flag" <<<"$flags" || why+=" no $flag;"
  done
  ! x86_64-w64-mingw32-objdump -p "$exe" | grep -q "relocations stripped" ||
    why+=" relocations stripped;"
  report "$exe" "$why"
}

# --- The shared table ----------------------------------------------------------------------------

# Every case of tests/cases/runs.txt a Windows command line can carry, started by the build's
# runner and judged natively; each case again with the stream it writes to closed, or on
# windows/386, where a process costs more under qemu, the first case of each exit status.
table() {
  local closed=closed-all counts
  if [[ $copies == 2 ]]; then
    closed="closed-per-status"
  fi
  "$wine" "$exes/pwmill_run_cases.exe" "$(windows_path "$exe")" \
    "$(windows_path "$root/tests/cases/runs.txt")" "$(windows_path "$work/results")" "$closed" \
    </dev/null >"$work/runner.log" 2>&1 || report "runner" " $(cat "$work/runner.log")"
  "$judges/pwmill_check_runs" "$root" "$work/results" "$platform" >"$work/judged"
  grep '^FAIL' "$work/judged"
  counts=$(tail -n 1 "$work/judged")
  echo "${counts% *} runs as expected, ${counts#* } not"
  [[ ${counts#* } == 0 && ${counts% *} -gt 0 ]] || report "runs of the table" " (above)"
}

# --- Single runs ---------------------------------------------------------------------------------

run() { # run <argument>...: pwmill.exe with these arguments, as wine quotes them
  "$wine" "$exe" "$@" >"$work/out" 2>"$work/err" </dev/null
  status=$?
}
# run_raw <exe> <command line> [listing]: the exe started with exactly this command line, by the
# 64-bit launcher, which with "listing" records each copy of the line before and while it hashes.
run_raw() {
  printf '%s' "$2" >"$work/line"
  local listing=()
  [[ $# -gt 2 ]] && listing=("$(windows_path "$work/listing")")
  "$wine" "$helpers/pwmill_launch_raw.exe" "$(windows_path "$1")" \
    "$(windows_path "$work/line")" "${listing[@]}" >"$work/out" 2>"$work/err" </dev/null
  status=$?
}
expect_hash() { # expect_hash <what> <password> <cost>, after a run
  local why=""
  [[ $status -eq $(status_of hash) ]] || why+=" status $status;"
  [[ ! -s $work/err ]] || why+=" stderr [$(shown "$work/err")];"
  "$judges/pwmill_verify_hash" "$2" "$3" "$work/out" 2>"$work/verify" || why+=" $(cat "$work/verify");"
  report "$1" "$why"
}
# expect_listing <what> <command line> <the line as listed while hashing>: each copy of the
# command line first as given, then blanked.
expect_listing() {
  local expected actual why="" copy
  expected=$(for ((copy = 0; copy < copies; ++copy)); do printf '%s\n%s\n' "$2" "$3"; done; printf x)
  actual=$(cat "$work/listing" 2>/dev/null; printf x)
  [[ $actual == "$expected" ]] || why=" listed [$(shown "$work/listing")]"
  report "$1" "$why"
}

salts() {
  local why=""
  run -cost 4 same
  cp "$work/out" "$work/first"
  run -cost 4 same
  "$judges/pwmill_verify_hash" same 4 "$work/first" 2>/dev/null || why+=" first line is no hash;"
  [[ $(cut -c8-29 "$work/first") != $(cut -c8-29 "$work/out") ]] || why+=" same salt twice;"
  report "two runs draw different salts" "$why"
}

# A stream the process was started without: a hash that cannot be written is a failure (status
# 1, as for any failed write of the result), reported with the system's own message for the
# error, not its number; a missing error stream changes nothing, the status stays that of the
# outcome. (Wine itself fails when both are closed, so one at a time.)
expect_status_without() { # expect_status_without <stdout|stderr> <kind of outcome> <arg>...
  local stream=$1 expected why="" reason
  expected=$(status_of "$2")
  shift 2
  if [[ $stream == stdout ]]; then
    "$wine" "$exe" "$@" >&- 2>"$work/err" </dev/null
  else
    "$wine" "$exe" "$@" >/dev/null 2>&- </dev/null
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
missing-streams() {
  expect_status_without stdout fails -cost 4 pw
  expect_status_without stderr usage -nope
  expect_status_without stderr fails -cost 32 pw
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
  '"C:\no such\dir\" -cost 4 pw'           'pw'             4
  'C:\"no such"\dir\pw.exe -cost 4 pw later' 'pw'             4
  '  pwmill  -cost=4  ""  second'          ''               4
  ''                                       ''               12
  $' \t '                                  ''               12
)
raw-command-lines() {
  local i why=""
  for ((i = 0; i < ${#raw_cases[@]}; i += 3)); do
    run_raw "$exe" "${raw_cases[i]}"
    expect_hash "raw command line [${raw_cases[i]}]" "${raw_cases[i + 1]}" "${raw_cases[i + 2]}"
  done
  run_raw "$exe" 'pwmill -cost "1 2" pw'
  [[ $status -eq $(status_of usage) ]] || why+=" status $status;"
  cmp -s "$work/err" <(printf 'invalid value "1 2" for flag -cost: parse error\n'; cat "$root/tests/expected/help.txt") ||
    why+=" stderr [$(shown "$work/err")];"
  [[ ! -s $work/out ]] || why+=" stdout [$(shown "$work/out")];"
  report "raw command line with a quoted option value" "$why"
}

# --- The process listing -------------------------------------------------------------------------

# Before hashing starts, the command line is blanked from the password's first unit to its end,
# the words after it with it (most likely the rest of a passphrase that was not quoted); what
# stands before keeps its place. <line> <password> <the part of the line before the password>;
# the blanks count UTF-16 units.
listing_cases=(
  'pwmill -cost 13 "se cret" tail'                'se cret'    'pwmill -cost 13 '
  'pwmill -cost=13 pa\"ss\\"w d" tail'            'pa"ss\w d'  'pwmill -cost=13 '
  'pwmill -cost=13 "a""b c" tail'                 'a"b'        'pwmill -cost=13 '
  $'pwmill\t-cost=13\t"é 漢"\ttail'               'é 漢'       $'pwmill\t-cost=13\t'
  'pwmill -cost 13 correct horse battery staple'  'correct'    'pwmill -cost 13 '
  '"C:\no such\dir\" -cost 13 secret tail'       'secret'     '"C:\no such\dir\" -cost 13 '
)
# blanked_from <line> <part before>: the line as listed once blanked after that part.
blanked_from() {
  local rest=${1#"$2"} units
  units=$(($(printf '%s' "$rest" | iconv -f UTF-8 -t UTF-16LE | wc -c) / 2))
  printf '%s%*s' "$2" "$units" ''
}
listing() {
  local i
  for ((i = 0; i < ${#listing_cases[@]}; i += 3)); do
    run_raw "$exe" "${listing_cases[i]}" listing
    expect_hash "hash while listed [${listing_cases[i]}]" "${listing_cases[i + 1]}" 13
    expect_listing "listing of [${listing_cases[i]}]" "${listing_cases[i]}" \
      "$(blanked_from "${listing_cases[i]}" "${listing_cases[i + 2]}")"
  done
}

# Out of memory, every argument after the program name leaves the command lines, found without
# memory to read them into, and the one line is written. pwmill_out_of_memory (out_of_memory.cpp)
# makes the calls pwmill's main makes then, with every allocation failing.
out_of_memory_line='Error generating hash: out of memory'
out-of-memory() {
  local line='"Z:\no such\oom.exe" -cost=13 correct "horse battery"  staple\' why=""
  run_raw "$exes/pwmill_out_of_memory.exe" "$line" listing
  [[ $status -eq $(status_of fails) ]] || why+=" status $status;"
  cmp -s "$work/err" <(printf '%s\n' "$out_of_memory_line") || why+=" stderr [$(shown "$work/err")];"
  report "out of memory with [$line]" "$why"
  expect_listing "listing out of memory of [$line]" "$line" \
    "$(blanked_from "$line" '"Z:\no such\oom.exe"')"
}

# --- Memory at exit ------------------------------------------------------------------------------

# One outcome of tests/cases/memory_outcomes.txt, given on the command line. pwmill_memory_scan
# stops the program at its exit and searches all its memory (memory_scan.cpp). No copy of the
# password, of its bcrypt key or of a word after it may be left but in the places wine keeps for
# itself, which a program on Windows does not have (named by the scanner, see docs/windows.md),
# and, where the outcome leaves it, the command line as given: the buffer of each command line in
# the process parameters. There, the password must then be found, and the marker the scanner puts
# in the program name's place always: both show that the search sees the child's memory.
memory() {
  local name=${memory_case[0]:-} bytes=${memory_case[1]:-} outcome=${memory_case[2]:-}
  local at_exit=${memory_case[3]:-} arguments=("${memory_case[@]:4}") expected
  local report=$work/report why="" flags copy secrets='(password|key|word)'
  if ! expected=$(status_of "$outcome") || [[ -z $name || ! $bytes =~ ^[0-9]+$ ]]; then
    report "memory case [${memory_case[*]}]" " not a case"
    return
  fi
  "$wine" "$helpers/pwmill_memory_scan.exe" "$(windows_path "$exe")" "$(windows_path "$report")" \
    "$bytes" "${arguments[@]}" >/dev/null 2>"$work/scan-error" </dev/null ||
    why+=" scanner failed: $(cat "$work/scan-error");"
  if [[ ! -f $report ]]; then
    report "memory at exit, $name" "$why no report"
    return
  fi
  grep -qx stopped "$report" || why+=" not stopped at its exit;"
  grep -qx "status $expected" "$report" || why+=" $(grep '^status' "$report") instead of $expected;"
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
  report "memory at exit, $name" "$why"
}

# --- Other processes and planted libraries -----------------------------------------------------

# A second process of the same user starts pwmill as a shell does and, while it hashes, opens it
# afresh by its id (pwmill_process_access, process_access.cpp): each right that reaches into the
# process is refused (its limited information among them, which reads the command line),
# SYNCHRONIZE (which the owner keeps) is granted, so the id is the live process's, and the DACL
# reads back as protected, with SYSTEM's entry and OWNER RIGHTS' with the owner's two rights; no
# thread of it, the hashing one among them, can be opened to read its registers, redirect it or
# suspend it. Wine does not honour OWNER RIGHTS: the rest the owner keeps (ending it) is refused
# under wine and WRITE_DAC is granted, so those lines of the report are not judged
# (docs/windows.md, Testing under wine).
reaching_rights=(PROCESS_VM_READ PROCESS_VM_WRITE PROCESS_VM_OPERATION PROCESS_CREATE_THREAD
  PROCESS_DUP_HANDLE PROCESS_QUERY_LIMITED_INFORMATION)
thread_rights=(THREAD_GET_CONTEXT THREAD_SET_CONTEXT THREAD_SUSPEND_RESUME)
other-processes() {
  local access=$work/access why="" right
  "$wine" "$helpers/pwmill_process_access.exe" "$(windows_path "$exe")" "$(windows_path "$access")" \
    -cost 14 SecretDacl1 >"$work/out" 2>"$work/err" </dev/null
  status=$?
  expect_hash "hash while another process tries to open it" SecretDacl1 14
  if [[ ! -f $access ]]; then
    report "other processes" " no report"
    return
  fi
  grep -qxE 'dacl D:P\(A;;0x1fffff;;;SY\)\(A;;0x100001;;;OW\)' "$access" ||
    why+=" $(grep '^dacl' "$access");"
  grep -qx "mid-hash yes" "$access" || why+=" not opened while it hashed;"
  for right in "${reaching_rights[@]}"; do
    grep -qx "$right refused" "$access" || why+=" $(grep "^$right " "$access");"
  done
  grep -qx "SYNCHRONIZE granted" "$access" || why+=" $(grep "^SYNCHRONIZE " "$access");"
  for right in "${thread_rights[@]}"; do
    grep -qxE "$right granted on 0 of ([2-9]|[1-9][0-9]+) threads" "$access" ||
      why+=" $(grep "^$right " "$access");"
  done
  report "fresh opens of pwmill by another process while it hashes" "$why"
}

# The DACLs of the process and of its first thread are set before the C runtime's start-up reads
# the command line for argv, and nothing sets them that loads a library under the loader lock: in
# a relay trace of one run, within pwmill's own process (the one that loads pwmill.exe; wine's
# services may trace beside it), the first call that sets the security of the process's
# pseudo-handle (-1), and the first of the thread's (-2), come before the C runtime's first
# start-up call (msvcrt's __getmainargs or __wgetmainargs, ucrt's _configure_narrow_argv or
# _configure_wide_argv), and no library attaches while a TLS callback runs. Each call is found
# where relay traces it, at the boundary of a DLL: SetSecurityInfo, SetKernelObjectSecurity or
# NtSetSecurityObject.
dacl-before-start-up() {
  local trace=$work/trace pid order process thread runtime loaded why=""
  WINEDEBUG=+pid,+relay,+loaddll "$wine" "$exe" -cost 4 x >"$work/out" 2>"$trace" </dev/null
  status=$?
  [[ $status -eq $(status_of hash) ]] || why+=" status $status;"
  "$judges/pwmill_verify_hash" x 4 "$work/out" 2>"$work/verify" || why+=" $(cat "$work/verify");"
  report "hash under a relay trace" "$why"
  why=""
  pid=$(sed -n 's/^\([0-9a-f]*\):[0-9a-f]*:trace:loaddll:build_module Loaded L".*\\pwmill\.exe" at .*/\1/p' \
    "$trace" | head -n 1)
  if [[ -z $pid ]]; then
    report "relay trace" " no process loaded pwmill.exe in $trace"
    return
  fi
  # Line numbers within the process's own lines: the first call on the process, on the thread,
  # and the C runtime's first; and the libraries attached inside a TLS callback.
  # The ids are compared as text: awk takes an id such as 00e8 for the number 0.
  order=$(awk -F: -v pid="$pid" '
    $1 "" != pid "" { next }
    { ++line }
    /:Call [A-Za-z0-9_.]+\.(SetSecurityInfo|SetKernelObjectSecurity|NtSetSecurityObject)\(f+,/ {
      if (!process) process = line
    }
    /:Call [A-Za-z0-9_.]+\.(SetSecurityInfo|SetKernelObjectSecurity|NtSetSecurityObject)\(f*e,/ {
      if (!thread) thread = line
    }
    /:Call [A-Za-z0-9_.]+\.(__w?getmainargs|_configure_(narrow|wide)_argv)\(/ {
      if (!runtime) runtime = line
    }
    /:Call TLS callback / { ++callback }
    /:Ret  TLS callback / { --callback }
    callback > 0 && /:Call PE DLL .*reason=PROCESS_ATTACH/ { ++loaded }
    END { print process + 0, thread + 0, runtime + 0, loaded + 0 }' "$trace")
  read -r process thread runtime loaded <<<"$order"
  echo "in process $pid: the process's DACL at line $process, the thread's at line $thread, the C runtime's start-up at line $runtime; $loaded libraries attached inside TLS callbacks"
  ((runtime > 0)) || why+=" no start-up call of the C runtime traced;"
  ((process > 0 && process < runtime)) || why+=" the process's DACL is not set before the C runtime starts;"
  ((thread > 0 && thread < runtime)) || why+=" the thread's DACL is not set before the C runtime starts;"
  ((loaded == 0)) || why+=" $loaded libraries attached inside TLS callbacks;"
  report "DACLs before the C runtime's start-up, in $trace" "$why"
}

# Libraries named as those a run loads once main has started (bcrypt.dll and crypt32.dll, when
# the random bytes are drawn) lie beside a copy of pwmill.exe and in the current folder, and wine
# is told to prefer them to its own, as Windows prefers any library that is not a known DLL: none
# may be loaded (each would leave a mark, planted_library.cpp), and the hash is right. Those
# resolved before main (sechost.dll, ucrtbase.dll) are not planted: wine takes them from the
# executable's folder whatever the program does (docs/windows.md, Libraries).
planted_names=(bcrypt crypt32)
planted-libraries() {
  local name folder overrides why="" marks
  mkdir -p "$work/app" "$work/current"
  cp "$exe" "$work/app/pwmill.exe" || report "copying pwmill.exe" " failed"
  for name in "${planted_names[@]}"; do
    for folder in app current; do
      cp "$exes/planted/$name.dll" "$work/$folder/" || report "planting $name.dll in $folder" " failed"
    done
  done
  overrides=$(IFS=,; printf '%s' "${planted_names[*]}")
  (cd "$work/current" &&
    WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-};$overrides=n,b" "$wine" "$work/app/pwmill.exe" \
      -cost 4 planted >"$work/out" 2>"$work/err" </dev/null)
  status=$?
  expect_hash "hash beside planted libraries" planted 4
  marks=$(cd "$work" && find app current -name '*.ran' | sort | tr '\n' ' ')
  [[ -z $marks ]] || why=" planted code ran: $marks"
  report "no planted library loaded" "$why"
}

# --- The console ---------------------------------------------------------------------------------

# A console set to code page 437 shows an option error's non-ASCII value as the characters they
# are, and the out-of-memory line, with every allocation failing, is converted on the stack. Wine
# gives a console only on a terminal, so the reader runs under script(1).
on_console() { # on_console <program> <argument>...: what the console showed, in $work/console
  rm -f "$work/console"
  script -qec "$(printf '%q ' "$wine" "$helpers/pwmill_console_capture.exe" \
    "$(windows_path "$work/console")" "$(windows_path "$1")" "${@:2}")" \
    /dev/null </dev/null >/dev/null 2>&1
}
console() {
  local value expected why
  for value in "é漢" "😀"; do
    on_console "$exe" -cost "$value"
    expected="invalid value \"$value\" for flag -cost: parse error"
    why=""
    grep -qxF "$expected" "$work/console" 2>/dev/null || why+=" console shows [$(shown "$work/console" 2>/dev/null)];"
    report "console shows [$value]" "$why"
  done
  on_console "$exes/pwmill_out_of_memory.exe" -cost 13 correct horse
  why=""
  grep -qxF "$out_of_memory_line" "$work/console" 2>/dev/null ||
    why+=" console shows [$(shown "$work/console" 2>/dev/null)];"
  report "console shows the out-of-memory line" "$why"
}

case $check in
  executable | table | salts | missing-streams | raw-command-lines | listing | memory | \
    out-of-memory | console | other-processes | dacl-before-start-up | planted-libraries) "$check" ;;
  *)
    echo "wine_check.sh: no check $check" >&2
    exit 2
    ;;
esac
((failures == 0))
