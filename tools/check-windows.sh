#!/usr/bin/env bash
# shellcheck disable=SC1003 # cases end in backslashes before closing single quotes on purpose
# Cross-builds pwmill.exe for 32- and 64-bit Windows and checks the 64-bit one under wine: hash
# lines recomputed by libxcrypt, the help, error and version texts byte for byte, exit statuses,
# and the command-line splitting driven with raw command lines. The 32-bit one is checked for its
# format, imports and platform text only: this machine cannot run 32-bit programs.
#
# Ends with "N passed, M failed" and exits non-zero on any failure. Installs the cross compilers
# and wine with apt-get when they are missing and it runs as root.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
build_386=build/windows-386
build_amd64=build/windows-amd64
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
finish() {
    printf '%d passed, %d failed\n' "$passed" "$failed"
    [[ $failed -eq 0 ]]
    exit
}
abort() { # a step everything after depends on went wrong
    report "$1" " see above"
    finish
}

# --- Tools -------------------------------------------------------------------------------------

wine=""
for candidate in /usr/lib/wine/wine64 "$(command -v wine64)"; do
    [[ -n $candidate && -x $candidate ]] && wine=$candidate && break
done
wineserver=""
for candidate in /usr/lib/wine/wineserver64 "$(command -v wineserver)"; do
    [[ -n $candidate && -x $candidate ]] && wineserver=$candidate && break
done

missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64-posix)
command -v i686-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-i686-posix)
[[ -n $wine && -n $wineserver ]] || missing+=(wine64)
command -v cmake >/dev/null || missing+=(cmake)
command -v ninja >/dev/null || missing+=(ninja-build)
command -v g++ >/dev/null || missing+=(g++)
command -v file >/dev/null || missing+=(file)
[[ -f /usr/include/crypt.h ]] || missing+=(libcrypt-dev)
if [[ ${#missing[@]} -gt 0 ]]; then
    if [[ $(id -u) -ne 0 ]]; then
        echo "missing packages: ${missing[*]} (run as root to install them)"
        abort "tools"
    fi
    echo "installing ${missing[*]}"
    if ! { apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"; }; then
        abort "installing ${missing[*]}"
    fi
    wine=/usr/lib/wine/wine64
    wineserver=/usr/lib/wine/wineserver64
fi

# --- Builds ------------------------------------------------------------------------------------

for preset in windows-386 windows-amd64; do
    echo "== building $preset"
    { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j2 >/dev/null; } ||
        abort "building $preset"
done

rm -rf "$work"
mkdir -p "$work"
echo "== building the test helpers"
g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -o "$work/verify_hash" \
    tests/windows/verify_hash.cpp -lcrypt || abort "building verify_hash"
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -static \
    -o "$work/launch_raw.exe" tests/windows/launch_raw.cpp -lntdll || abort "building launch_raw"

# --- The executables as files ------------------------------------------------------------------

check_executable() { # check_executable <exe> <`file` description> <platform> <other platform>
    local why="" description imports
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
    report "$1" "$why"
}
check_executable "$build_386/pwmill.exe" "PE32 executable (console) Intel 80386" \
    windows/386 windows/amd64
check_executable "$build_amd64/pwmill.exe" "PE32+ executable (console) x86-64" \
    windows/amd64 windows/386

# --- Wine --------------------------------------------------------------------------------------

export WINEPREFIX=$prefix WINEDEBUG=-all LC_ALL=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f $prefix/system.reg ]]; then
    echo "== preparing the wine prefix $prefix"
    rm -rf "$prefix"
    timeout -k 10 300 "$wine" wineboot -i >"$work/wineboot.log" 2>&1 </dev/null || {
        cat "$work/wineboot.log"
        abort "preparing the wine prefix"
    }
    timeout -k 10 120 "$wineserver" -w
fi

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
exe=$root/$build_amd64/pwmill.exe
status=0

run() { # run <argument>...: pwmill.exe with these arguments, as wine quotes them
    timeout -k 10 120 "$wine" "$exe" "$@" >"$work/out" 2>"$work/err" </dev/null
    status=$?
}
run_raw() { # run_raw <command line> [listing]: pwmill.exe started with exactly this command line
    printf '%s' "$1" >"$work/line"
    local listing=()
    [[ $# -gt 1 ]] && listing=("$(windows_path "$work/listing")")
    timeout -k 10 120 "$wine" "$work/launch_raw.exe" "$(windows_path "$exe")" \
        "$(windows_path "$work/line")" "${listing[@]}" >"$work/out" 2>"$work/err" </dev/null
    status=$?
}
shown() { cat -A "$1" | head -c 400; } # a file's bytes made visible for a failure message

expect_hash() { # expect_hash <what> <password> <cost>, after a run
    local why=""
    [[ $status -eq 0 ]] || why+=" status $status;"
    [[ ! -s $work/err ]] || why+=" stderr [$(shown "$work/err")];"
    "$work/verify_hash" "$2" "$3" "$work/out" 2>"$work/verify" || why+=" $(cat "$work/verify");"
    report "$1" "$why"
}
expect_result() { # expect_result <what> <status> <stdout> <stderr>: exact bytes, after a run
    local why=""
    [[ $status -eq $2 ]] || why+=" status $status, not $2;"
    cmp -s "$work/out" <(printf '%s' "$3") || why+=" stdout [$(shown "$work/out")];"
    cmp -s "$work/err" <(printf '%s' "$4") || why+=" stderr [$(shown "$work/err")];"
    report "$1" "$why"
}

echo "== running $build_amd64/pwmill.exe under wine"

# Arguments as wine quotes them into a command line, which pwmill.exe then splits again.
passwords=(
    "plain" "two words" $'tab\there' 'say "hi"' 'back\slash' 'end\' 'a b\' 'a b\\' '\\"'
    'run\\\"q x' "é 漢 😀" ""
)
for password in "${passwords[@]}"; do
    run -cost 4 "$password"
    expect_hash "hash of [$password]" "$password" 4
done
run "default cost"
expect_hash "hash at the default cost" "default cost" 12

run -cost 4 same
cp "$work/out" "$work/first"
run -cost 4 same
why=""
"$work/verify_hash" same 4 "$work/first" 2>/dev/null || why+=" first line is no hash;"
[[ $(cut -c8-29 "$work/first") != $(cut -c8-29 "$work/out") ]] || why+=" same salt twice;"
report "two runs draw different salts" "$why"

help=$'  -cost int\n    \tbcrypt cost (default 12)\n  -version\n    \tprint version and exit\n'
help+=$'  <password>\n'
run -h
expect_result "help" 0 "" "$help"
run -nope pw
expect_result "unknown option" 2 "" $'flag provided but not defined: -nope\n'"$help"
run -cost "é漢"
expect_result "non-ASCII in an option error" 2 "" \
    $'invalid value "é漢" for flag -cost: parse error\n'"$help"
run -cost 32 pw
expect_result "cost above the maximum" 1 "" \
    $'Error generating hash: bcrypt: cost 32 is outside allowed range (4,31)\n'

run -version
revision=$(git rev-parse --short=7 HEAD 2>/dev/null || echo 0000000)
version_pattern="^pwmill windows/amd64 version $revision\.[0-9]{8}\.[0-9]{6}"$'\n$'
version=$(cat "$work/out"; printf x) # the x keeps the line feed that $(...) would drop
why=""
[[ $status -eq 0 ]] || why+=" status $status;"
[[ ${version%x} =~ $version_pattern ]] || why+=" stdout [$(shown "$work/out")];"
[[ ! -s $work/err ]] || why+=" stderr [$(shown "$work/err")];"
report "version line" "$why"

# A closed stream, or one whose reader has gone away, changes nothing: the status stays that of
# the outcome. (Wine itself fails when both are closed, so one at a time.)
expect_status_despite() { # expect_status_despite <closed|pipe> <stdout|stderr> <status> <arg>...
    local how=$1 stream=$2 expected=$3
    shift 3
    local run_it=(timeout -k 10 120 "$wine" "$exe" "$@")
    case $how/$stream in
    closed/stdout) "${run_it[@]}" >&- 2>/dev/null ;;
    closed/stderr) "${run_it[@]}" >/dev/null 2>&- ;;
    pipe/stdout) { "${run_it[@]}" 2>/dev/null; echo $? >"$work/status"; } | true ;;
    pipe/stderr) { "${run_it[@]}" 2>&1 >/dev/null; echo $? >"$work/status"; } | true ;;
    esac
    status=$?
    [[ $how == pipe ]] && status=$(cat "$work/status")
    report "[$*] with a $how $stream" "$([[ $status -eq $expected ]] || echo " status $status")"
}
for how in closed pipe; do
    expect_status_despite "$how" stdout 0 -cost 4 pw
    expect_status_despite "$how" stderr 2 -nope
    expect_status_despite "$how" stderr 1 -cost 32 pw
done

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
    run_raw "${raw_cases[i]}"
    expect_hash "raw command line [${raw_cases[i]}]" "${raw_cases[i + 1]}" "${raw_cases[i + 2]}"
done
run_raw 'pwmill -cost "1 2" pw'
expect_result "raw command line with a quoted option value" 2 "" \
    $'invalid value "1 2" for flag -cost: parse error\n'"$help"

# Process listings: the password's text is blanked before hashing starts, the rest stays.
# <line> <password> <the line as listed afterwards>; the blanks count UTF-16 units.
listing_cases=(
    'pwmill -cost 13 "se cret" tail'         'se cret'        "pwmill -cost 13 $(printf '%9s' '') tail"
    'pwmill -cost=13 pa\"ss\\"w d" tail'     'pa"ss\w d'      "pwmill -cost=13 $(printf '%13s' '') tail"
    'pwmill -cost=13 "a""b c" tail'          'a"b'            "pwmill -cost=13 $(printf '%5s' '') c\" tail"
    $'pwmill\t-cost=13\t"é 漢"\ttail'        'é 漢'           $'pwmill\t-cost=13\t     \ttail'
)
for ((i = 0; i < ${#listing_cases[@]}; i += 3)); do
    run_raw "${listing_cases[i]}" listing
    expect_hash "hash while listed [${listing_cases[i]}]" "${listing_cases[i + 1]}" 13
    expected=$(printf '%s\n%s\n' "${listing_cases[i]}" "${listing_cases[i + 2]}"; printf x)
    actual=$(cat "$work/listing" 2>/dev/null; printf x)
    why=""
    [[ $actual == "$expected" ]] || why=" listed [$(shown "$work/listing")]"
    report "listing of [${listing_cases[i]}]" "$why"
done

timeout -k 10 120 "$wineserver" -w
finish
