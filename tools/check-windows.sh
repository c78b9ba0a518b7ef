#!/usr/bin/env bash
# shellcheck disable=SC1003 # cases end in backslashes before closing single quotes on purpose
# Cross-builds pwmill.exe for 32- and 64-bit Windows and runs both under wine.
#
# windows/amd64 (wine64): every case of the shared table (tests/cases/runs.txt) that a Windows
# command line can carry, each also with the stream it writes to a pipe without a reader; salts;
# streams the process was started without; raw command lines; the password blanked in the
# process listing; no copy of the password left in memory at exit (the Linux memory test's
# outcomes); option errors on a real console (code page 437) shown as the right characters.
# windows/386 (32-bit wine under qemu-i386, each process start takes a minute): the table's focus
# cases, one per exit status again with its stream closed, the password blanked in both command
# lines of the listing (the 32-bit one and its 64-bit copy), and memory at exit for two hashes.
#
# Ends with "N passed, M failed" and exits non-zero on any failure. As root, installs what is
# missing (tools/setup-targets.sh for wine32 and qemu-user). A part that cannot run here is
# reported as SKIP with its reason, and counts as a failure when CI is set.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
build_386=build/windows-386
build_amd64=build/windows-amd64
build_native=build/ci
work=$root/$build_amd64/check
prefix=$root/$build_amd64/wine-prefix

passed=0
failed=0
report() { # report <what> <reasons, empty when it passed>
    if [[ -z $2 ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL %s:%s\n' "$1" "$2"
    fi
}
skip() { # skip <what> <reason>
    printf 'SKIP %s: %s\n' "$1" "$2"
    [[ ${CI:-} != true ]] || report "$1" " skipped on CI"
}
finish() {
    [[ -n ${wineserver:-} && -n ${WINEPREFIX:-} ]] && "$wineserver" -k 2>/dev/null
    printf '%d passed, %d failed\n' "$passed" "$failed"
    [[ $failed -eq 0 ]]
    exit
}
abort() { # a step everything after depends on went wrong
    report "$1" " see above"
    finish
}
started=$SECONDS

# --- Tools -------------------------------------------------------------------------------------

source tools/require-packages.sh
require_packages g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 cmake ninja-build \
    g++ file libcrypt-dev libgtest-dev bsdutils || abort "tools"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

# wine32 and qemu-i386 registered with binfmt_misc; without them only windows/386 is skipped.
can_run_386=yes
bash tools/setup-targets.sh
case $? in
0) ;;
77) can_run_386="" why_not_386="tools/setup-targets.sh cannot prepare 32-bit wine here" ;;
*) abort "tools/setup-targets.sh" ;;
esac

# --- Builds ------------------------------------------------------------------------------------

for preset in windows-386 windows-amd64; do
    echo "== building $preset"
    { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j2 >/dev/null; } ||
        abort "building $preset"
done
# The judges of the runs are native and share the oracle of the test suite; the folder is the
# one the suite itself builds, so a full run compiles them once.
echo "== building the native helpers in $build_native"
if [[ ! -f $build_native/build.ninja ]]; then
    cmake --preset ci >/dev/null || abort "configuring $build_native"
fi
cmake --build "$build_native" -j2 --target pwmill_check_runs pwmill_verify_hash >/dev/null ||
    abort "building the native helpers"
check_runs=$root/$build_native/tests/windows/pwmill_check_runs
verify_hash=$root/$build_native/tests/windows/pwmill_verify_hash

rm -rf "$work"
mkdir -p "$work"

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
check_executable "$build_386/pwmill.exe" "PE32 executable (console) Intel 80386" \
    windows/386 windows/amd64 "DYNAMIC_BASE NX_COMPAT"
check_executable "$build_amd64/pwmill.exe" "PE32+ executable (console) x86-64" \
    windows/amd64 windows/386 "DYNAMIC_BASE NX_COMPAT HIGH_ENTROPY_VA"

# --- Wine --------------------------------------------------------------------------------------

# One 64-bit prefix serves both: its syswow64 half, which 32-bit wine fills in when the prefix is
# made, runs the 32-bit programs. Without room reserved up to 3 GiB, qemu cannot place the page
# 32-bit wine shares with its server.
export WINEPREFIX=$prefix WINEDEBUG=-all LC_ALL=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
export QEMU_RESERVED_VA=0xc0000000
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f $prefix/system.reg || ( -n $can_run_386 && ! -f $prefix/drive_c/windows/syswow64/kernel32.dll ) ]]; then
    echo "== preparing the wine prefix $prefix (minutes when its 32-bit half is emulated)"
    rm -rf "$prefix"
    if ! timeout -k 10 1200 "$wine" wineboot -i >"$work/wineboot.log" 2>&1 </dev/null; then
        cat "$work/wineboot.log"
        abort "preparing the wine prefix"
    fi
    timeout -k 10 1200 "$wineserver" -w # until the last set-up process has ended
    [[ -z $can_run_386 || -f $prefix/drive_c/windows/syswow64/kernel32.dll ]] ||
        abort "preparing the 32-bit half of the wine prefix"
fi
# One server for the whole check: each wine command would otherwise start its own.
"$wineserver" -p

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
status=0
shown() { cat -A "$1" | head -c 400; } # a file's bytes made visible for a failure message

# run_table <exe> <platform> [focus] [closed-all|closed-per-status]: the shared table's cases,
# started by the 64-bit runner (cheap under wine) and judged natively.
run_table() {
    local exe=$1 platform=$2
    shift 2
    echo "== the shared table with $exe${*:+ ($*)}"
    timeout -k 10 3000 "$wine" "$build_amd64/pwmill_run_cases.exe" "$(windows_path "$root/$exe")" \
        "$(windows_path "$root/tests/cases/runs.txt")" "$(windows_path "$work/results")" "$@" \
        </dev/null >"$work/runner.log" 2>&1 || report "runner for $exe" " $(cat "$work/runner.log")"
    local focus=""
    [[ ${1:-} == focus ]] && focus=focus
    "$check_runs" "$root" "$work/results" "$platform" $focus >"$work/judged"
    grep '^FAIL' "$work/judged"
    local counts
    counts=$(tail -n 1 "$work/judged")
    passed=$((passed + ${counts% *}))
    failed=$((failed + ${counts#* }))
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
# <arguments>, "PW" standing for the password and "MARK" for an argument that is no secret. A run
# that hashes blanks the password in its command line before hashing starts, and so does a cost
# bcrypt refuses; the other outcomes leave the command line as given, the process's own.
memory_cases=(
    ShortPasswordHashed       12  0 blanked  '-cost 4 PW'
    LongPasswordHashed        110 0 blanked  '-cost 4 PW MARK'
    PasswordAfterTerminator   40  0 blanked  '-cost=4 -- PW'
    PasswordAsUndefinedOption 40  2 as-given '-cost 4 -PW'
    PasswordAsCostValue       40  2 as-given '-cost PW'
    CostRefused               40  1 blanked  '-cost 32 PW'
    VersionRequested          40  0 as-given '-version PW'
    HelpRequested             40  0 as-given '-h PW'
)
# expect_clean_memory <exe> <copies of the command line> <case index>: pwmill_memory_scan stops the
# program at its exit and searches all its memory (tests/windows/memory_scan.cpp). No copy of the
# password or of its bcrypt key may be left but in the places wine keeps for itself, which a
# program on Windows does not have (named by the scanner, see docs/windows.md), and, where the
# outcome leaves it, the command line as given: the buffer of each command line in the process
# parameters. There, the password must then be found, and the marker always: both show that the
# search sees the child's memory.
expect_clean_memory() {
    local exe=$1 copies=$2 name=${memory_cases[$3]} bytes=${memory_cases[$3 + 1]}
    local status=${memory_cases[$3 + 2]} at_exit=${memory_cases[$3 + 3]} arguments=${memory_cases[$3 + 4]}
    local report=$work/memory-$name-${exe//\//-} why="" flags copy secrets='(password|key)'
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
        if [[ $arguments == *MARK* ]] &&
            ! grep -q "^found command-line marker-utf16 .* in the command line of the $copy " "$report"; then
            why+=" marker not found in the command line of the $copy;"
        fi
    done < <(sed -n 's/^copy //p' "$report")
    report "memory at exit of $exe, $name" "$why"
}

# --- windows/amd64 -----------------------------------------------------------------------------

exe=$build_amd64/pwmill.exe
launch_raw=$build_amd64/pwmill_launch_raw.exe
echo "== running $exe under wine64"
run_table "$exe" windows/amd64 closed-all

run() { # run <argument>...: pwmill.exe with these arguments, as wine quotes them
    timeout -k 10 120 "$wine" "$exe" "$@" >"$work/out" 2>"$work/err" </dev/null
    status=$?
}
run -cost 4 same
cp "$work/out" "$work/first"
run -cost 4 same
why=""
"$verify_hash" same 4 "$work/first" 2>/dev/null || why+=" first line is no hash;"
[[ $(cut -c8-29 "$work/first") != $(cut -c8-29 "$work/out") ]] || why+=" same salt twice;"
report "two runs draw different salts" "$why"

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
expect_status_without stdout 1 -cost 4 pw
expect_status_without stderr 2 -nope
expect_status_without stderr 1 -cost 32 pw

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
for ((i = 0; i < ${#raw_cases[@]}; i += 3)); do
    run_raw "$launch_raw" "$exe" "${raw_cases[i]}"
    expect_hash "raw command line [${raw_cases[i]}]" "${raw_cases[i + 1]}" "${raw_cases[i + 2]}"
done
run_raw "$launch_raw" "$exe" 'pwmill -cost "1 2" pw'
why=""
[[ $status -eq 2 ]] || why+=" status $status;"
cmp -s "$work/err" <(printf 'invalid value "1 2" for flag -cost: parse error\n'; cat tests/expected/help.txt) ||
    why+=" stderr [$(shown "$work/err")];"
[[ ! -s $work/out ]] || why+=" stdout [$(shown "$work/out")];"
report "raw command line with a quoted option value" "$why"

# Process listings: the password's text is blanked before hashing starts, the rest stays.
# <line> <password> <the line as listed afterwards>; the blanks count UTF-16 units.
listing_cases=(
    'pwmill -cost 13 "se cret" tail'         'se cret'        "pwmill -cost 13 $(printf '%9s' '') tail"
    'pwmill -cost=13 pa\"ss\\"w d" tail'     'pa"ss\w d'      "pwmill -cost=13 $(printf '%13s' '') tail"
    'pwmill -cost=13 "a""b c" tail'          'a"b'            "pwmill -cost=13 $(printf '%5s' '') c\" tail"
    $'pwmill\t-cost=13\t"é 漢"\ttail'        'é 漢'           $'pwmill\t-cost=13\t     \ttail'
)
for ((i = 0; i < ${#listing_cases[@]}; i += 3)); do
    run_raw "$launch_raw" "$exe" "${listing_cases[i]}" listing
    expect_hash "hash while listed [${listing_cases[i]}]" "${listing_cases[i + 1]}" 13
    expect_listing "listing of [${listing_cases[i]}]" "${listing_cases[i]}" "${listing_cases[i + 2]}"
done

# No copy of the password in memory at exit, for every outcome of the Linux memory test.
for ((i = 0; i < ${#memory_cases[@]}; i += 5)); do
    expect_clean_memory "$exe" 1 "$i"
done

# A console set to code page 437 shows an option error's non-ASCII value as the characters they
# are. Wine gives a console only on a terminal, so the reader runs under script(1).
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
echo "-- windows/amd64 done after $((SECONDS - started)) s"

# --- windows/386 -------------------------------------------------------------------------------

if [[ -z $can_run_386 ]]; then
    skip "windows/386 under 32-bit wine" "$why_not_386"
    finish
fi
exe=$build_386/pwmill.exe
echo "== running $exe under 32-bit wine (about a minute per process)"
run_table "$exe" windows/386 focus closed-per-status
# The password blanked in the listing, read by the 64-bit launcher from both of the child's
# command lines: its own 32-bit one and the copy in its 64-bit process parameters. Wine reads the
# memory of the emulator's process, so the child's addresses are placed at a known offset there,
# which the helpers add.
export QEMU_GUEST_BASE=0x10000
for i in 3 9; do
    run_raw "$launch_raw" "$exe" "${listing_cases[i]}" listing
    expect_hash "hash while listed [${listing_cases[i]}]" "${listing_cases[i + 1]}" 13
    expect_listing "listing of [${listing_cases[i]}]" "${listing_cases[i]}" "${listing_cases[i + 2]}" 2
done
# Memory at exit, both command lines included, for two hashes: a short password, and a long one
# with an argument after it.
for i in 0 5; do
    expect_clean_memory "$exe" 2 "$i"
done
unset QEMU_GUEST_BASE
echo "-- windows/386 done after $((SECONDS - started)) s"

finish
