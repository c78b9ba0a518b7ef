#!/usr/bin/env bash
# Runs the release command (`cmake --workflow --preset release`) on the current commit twice, from
# two fresh clones in folders of different lengths, at different times, under different time
# zones, locales and umasks, and checks that both give the same SHA256SUMS. The first run passes
# the commit's time as SOURCE_DATE_EPOCH, the second lets the release take it from the commit.
# Then it checks what the first run put in dist/: the Debian package (lintian, fields, contents,
# hardening, installed and removed again), the static Linux executables (version line, hashes
# verified by libxcrypt, 386 and arm64 under qemu, amd64 in an empty root, peak memory, ELF
# hardening), the Windows executables' PE header, the archives' entries, and the manual page.
# Uncommitted changes are not part of the check: it builds HEAD. Run as root: it installs what it
# needs, then the package itself. Takes about 12 minutes on two busy cores.
#
# Usage: check-release.sh [--list | STEP...]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

source tools/require-packages.sh
source tools/steps.sh
source tools/program-checks.sh
# shellcheck source=tools/targets.sh
source tools/targets.sh || exit 1
# What builds the targets the release ships, as cmake/targets.txt lists them.
compilers=()
for target in "${targets[@]}"; do
  if [ -n "${target_artefacts[$target]}" ]; then
    read -r -a listed <<<"${target_build_packages[$target]}"
    compilers+=("${listed[@]}")
  fi
done
packages=(cmake ninja-build g++ git dpkg-dev lintian devscripts zip unzip time file binutils python3
  groff man-db qemu-user libcrypt-dev "${compilers[@]}")

repository=$PWD
commit=$(git rev-parse HEAD)
epoch=$(git log -1 --format=%ct "$commit")
version=$(sed -n 's/^project(pwmill VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
maintainer=$(sed -n 's/^set(PWMILL_MAINTAINER "\(.*\)")$/\1/p' cmake/Release.cmake)
stamp="${commit:0:7}.$(date -u -d "@$epoch" +%Y%m%d.%H%M%S)"
architecture=$(dpkg --print-architecture)
deb=pwmill_${version}_$architecture.deb
# The release's files, and the programs built for them under build/release, per target.
artifacts=(SHA256SUMS)
programs=()
tarballs=()
zips=()
for target in "${targets[@]}"; do
  if target_ships "$target" deb; then
    artifacts+=("$deb")
    programs+=(deb/pwmill)
  fi
  if target_ships "$target" tar.gz; then
    tarballs+=("$target")
    artifacts+=("pwmill-$version-$target.tar.gz")
    programs+=("$target/pwmill")
  fi
  if target_ships "$target" zip; then
    zips+=("$target")
    artifacts+=("pwmill-$version-$target.zip")
    programs+=("$target/pwmill.exe")
  fi
done
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2}

work=$(mktemp -d /tmp/pwmill-release.XXXXXX)
first=$work/a
second=$work/a-second-checkout-in-a-folder-with-a-much-longer-name
installed_here=0
cleanup() {
  if ((installed_here)); then
    dpkg --purge pwmill >/dev/null || echo "could not remove the pwmill package" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# release_in FOLDER TIME_ZONE LOCALE UMASK [SOURCE_DATE_EPOCH]
release_in() {
  git clone -q --no-checkout "$repository" "$1" &&
    git -C "$1" -c advice.detachedHead=false checkout -q "$commit" || return 1
  (
    cd "$1" || exit 1
    umask "$4"
    export TZ=$2 LC_ALL=$3
    if [ -n "${5:-}" ]; then export SOURCE_DATE_EPOCH=$5; else unset SOURCE_DATE_EPOCH; fi
    cmake --workflow --preset release >"$1.log" 2>&1
  ) || problem "the release in $1 failed; its log ends:" "$(tail -n 30 "$1.log")"
}

same_release() {
  local listed
  listed=$(cd "$first/dist" && find . -type f -printf "%f\n" | LC_ALL=C sort)
  [ "$listed" = "$(printf '%s\n' "${artifacts[@]}" | LC_ALL=C sort)" ] || problem "dist/ holds: $listed"
  (cd "$first/dist" && sha256sum --quiet -c SHA256SUMS) || problem "SHA256SUMS does not match dist/"
  diff "$first/dist/SHA256SUMS" "$second/dist/SHA256SUMS" ||
    problem "the two releases differ (lines above: < first, > second)"
  local folder program
  for folder in "$first" "$second"; do
    for program in "${programs[@]/#/$folder/build/release/}"; do
      if grep -qaF "$work" "$program"; then problem "$program names its build folder"; fi
    done
  done
}

unpacked=$work/unpacked
unpack() {
  mkdir -p "$unpacked"
  local target
  for target in "${tarballs[@]}"; do
    tar -xzf "$first/dist/pwmill-$version-$target.tar.gz" -C "$unpacked" || return 1
  done
  for target in "${zips[@]}"; do
    unzip -q "$first/dist/pwmill-$version-$target.zip" -d "$unpacked" || return 1
  done
  dpkg-deb -x "$first/dist/$deb" "$unpacked/deb"
}

# Fixed owners, modes, times and order: what makes the archives reproducible at all.
archives() {
  local minute target entry listing expected
  minute=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
  for target in "${tarballs[@]}"; do
    entry=pwmill-$version-$target
    listing=$(tar --numeric-owner -tvzf "$first/dist/$entry.tar.gz" | awk '{print $1, $2, $4, $5, $6}')
    expected="drwxr-xr-x 0/0 $minute $entry/
-rw-r--r-- 0/0 $minute $entry/LICENSE
-rw-r--r-- 0/0 $minute $entry/README.md
-rwxr-xr-x 0/0 $minute $entry/pwmill
-rw-r--r-- 0/0 $minute $entry/pwmill.1"
    [ "$listing" = "$expected" ] || problem "$entry.tar.gz holds:" "$listing" "expected:" "$expected"
    if ! { cmp -s LICENSE "$unpacked/$entry/LICENSE" && cmp -s README.md "$unpacked/$entry/README.md" &&
      cmp -s docs/pwmill.1 "$unpacked/$entry/pwmill.1"; }; then
      problem "$entry.tar.gz: LICENSE, README.md or pwmill.1 differs from the source"
    fi
  done
  # zip keeps times to two seconds, so the minute is compared.
  minute=$(date -u -d "@$epoch" +%Y%m%d.%H%M)
  for target in "${zips[@]}"; do
    entry=pwmill-$version-$target
    listing=$(TZ=UTC zipinfo -T "$first/dist/$entry.zip" | awk 'NF == 8 && /^-/ {print $1, substr($7, 1, 13), $8}')
    expected="-rw-r--r-- $minute $entry/LICENSE
-rw-r--r-- $minute $entry/README.md
-rwxr-xr-x $minute $entry/pwmill.exe"
    [ "$listing" = "$expected" ] || problem "$entry.zip holds:" "$listing" "expected:" "$expected"
    if ! { cmp -s LICENSE "$unpacked/$entry/LICENSE" && cmp -s README.md "$unpacked/$entry/README.md"; }; then
      problem "$entry.zip: LICENSE or README.md differs from the source"
    fi
  done
}

# libxcrypt, the tests' one oracle, through the ci build's program for it: verifies PASSWORD LINE.
verify_hash=build/ci/tests/windows/pwmill_verify_hash
verifies() {
  printf '%s\n' "$2" >"$work/line"
  "$verify_hash" "$1" 4 "$work/line" 2>/dev/null
}
# Passwords that reach bcrypt as their bytes: spaces, UTF-8 of two to four bytes, empty.
passwords=('correct horse battery staple' 'é 漢 😀' '')
# hashes_verified PROGRAM [RUNNER...]: each password's line at cost 4 is one libxcrypt accepts,
# and not for another password.
hashes_verified() {
  local program=$1 password line
  shift
  for password in "${passwords[@]}"; do
    line=$("$@" "$program" -cost 4 "$password") || problem "$program -cost 4 failed"
    [[ "$line" =~ ^\$2a\$04\$[./A-Za-z0-9]{53}$ ]] || problem "$program: hash line $line"
    verifies "$password" "$line" || problem "$program: libxcrypt rejects $line for '$password'"
    ! verifies "$password." "$line" || problem "$program: libxcrypt accepts $line for '$password.'"
  done
}

package_state() { dpkg-query -W -f='${db:Status-Status}' pwmill 2>/dev/null || echo not-installed; }

debian_package() {
  local package=$first/dist/$deb root=$unpacked/deb lintian_report
  lintian_report=$(lintian --display-info --fail-on error,warning "$package" 2>&1) ||
    problem "lintian finds errors or warnings:" "$lintian_report"
  echo "$lintian_report" | grep -v 'running with root privileges' | sed 's/^/  lintian: /'
  field() { dpkg-deb -f "$package" "$1"; }
  [ "$(field Package)" = pwmill ] || problem "Package: $(field Package)"
  [ "$(field Version)" = "$version" ] || problem "Version: $(field Version), project: $version"
  [ "$(field Architecture)" = "$architecture" ] || problem "Architecture: $(field Architecture)"
  if [ -z "$maintainer" ] || [ "$(field Maintainer)" != "$maintainer" ]; then
    problem "Maintainer: $(field Maintainer), cmake/Release.cmake: $maintainer"
  fi
  [ "$(field Section)" = utils ] || problem "Section: $(field Section)"
  # Every shared library the program loads must come in through a versioned dependency.
  local library owner
  for library in $(readelf -d "$root/usr/bin/pwmill" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    owner=$(dpkg -S "*/$library" | sed -n "s/^\([^:]*\):$architecture: .*/\1/p" | head -n 1)
    [[ ", $(field Depends)" == *", $owner (>= "* ]] || problem "Depends: $(field Depends) lacks $owner for $library"
  done
  local contents
  contents=$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ {print $1, $2, $NF}')
  [ "$contents" = "-rwxr-xr-x root/root ./usr/bin/pwmill
-rw-r--r-- root/root ./usr/share/doc/pwmill/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/pwmill/copyright
-rw-r--r-- root/root ./usr/share/man/man1/pwmill.1.gz" ] || problem "package contents:" "$contents"
  cmp -s <(gzip -9n <docs/pwmill.1) "$root/usr/share/man/man1/pwmill.1.gz" ||
    problem "the packaged manual page is not docs/pwmill.1 under gzip -9n"
  cmp -s packaging/debian/copyright "$root/usr/share/doc/pwmill/copyright" || problem "copyright differs"
  local changelog=$work/changelog
  gzip -dc "$root/usr/share/doc/pwmill/changelog.gz" >"$changelog"
  if [ "$(dpkg-parsechangelog -l "$changelog" -S Version)" != "$version" ] ||
    [ "$(dpkg-parsechangelog -l "$changelog" -S Maintainer)" != "$maintainer" ]; then
    problem "changelog: $(head -n 1 "$changelog"), by $(dpkg-parsechangelog -l "$changelog" -S Maintainer)"
  fi
  hardening_check "$root/usr/bin/pwmill"
}

installed_package() {
  if [ "$(id -u)" != 0 ]; then
    skip "installing the package needs root"
    return
  fi
  [ "$(package_state)" = not-installed ] ||
    problem "a pwmill package is $(package_state) already; remove it before this check" || return 1
  installed_here=1
  dpkg -i "$first/dist/$deb" >/dev/null || problem "dpkg -i failed" || return 1
  [[ "$(/usr/bin/pwmill -version)" =~ ^pwmill\ linux/[a-z0-9]+\ version\ $stamp$ ]] ||
    problem "installed version line: $(/usr/bin/pwmill -version), expected version $stamp"
  hashes_verified /usr/bin/pwmill
  [ "$(man -w pwmill)" = /usr/share/man/man1/pwmill.1.gz ] || problem "man -w pwmill: $(man -w pwmill 2>&1)"
  dpkg -r pwmill >/dev/null || problem "dpkg -r failed" || return 1
  installed_here=0
  [ "$(package_state)" = not-installed ] || problem "after dpkg -r, pwmill is $(package_state)"
  local left
  for left in /usr/bin/pwmill /usr/share/man/man1/pwmill.1.gz /usr/share/doc/pwmill; do
    [ ! -e "$left" ] || problem "dpkg -r left $left behind"
  done
}

# The static executables: 386 and arm64 run under qemu through binfmt_misc.
static_executables() {
  local target program line headers
  for target in "${tarballs[@]}"; do
    program=$unpacked/pwmill-$version-$target/pwmill
    line=$("$program" -version)
    [ "$line" = "pwmill ${target_platform[$target]} version $stamp" ] || problem "$target: $line"
    hashes_verified "$program"
    # What the hardening flags leave in a static-pie file, which hardening-check cannot judge:
    # position independent, no loader or library, relocations read-only and bound at start, a
    # stack that does not execute.
    headers=$(readelf -hldW "$program")
    grep -Eq 'Type: +DYN' <<<"$headers" || problem "$target: not position independent"
    ! grep -Eq 'INTERP|\(NEEDED\)' <<<"$headers" || problem "$target: needs a loader or a library"
    grep -q 'GNU_RELRO' <<<"$headers" || problem "$target: no read-only relocations"
    grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$headers" || problem "$target: not bound at start"
    grep -Eq 'GNU_STACK .* RW +0x' <<<"$headers" || problem "$target: executable stack"
  done
}

# The amd64 executable alone in a root folder: nothing else to load, not even /dev or /proc.
empty_root() {
  local root=$work/empty-root jail=(chroot) program=/pwmill
  mkdir -p "$root"
  cp "$unpacked/pwmill-$version-linux-amd64/pwmill" "$root/pwmill"
  [ "$(id -u)" = 0 ] || jail=(unshare --map-root-user chroot)
  local line
  line=$("${jail[@]}" "$root" "$program" -version) || problem "no run in an empty root" || return 1
  [ "$line" = "pwmill linux/amd64 version $stamp" ] || problem "in an empty root: $line"
  hashes_verified "$program" "${jail[@]}" "$root"
  [ "$(ls -A "$root")" = pwmill ] || problem "the root now holds: $(ls -A "$root")"
}

# Peak resident memory of a cost 10 hash, measured natively: the emulated ones would count qemu.
# One run says little: the kernel maps the pages around each one touched, in windows aligned in
# the address space, and the executable lands at a random address each time. So the median of
# nine runs must stay under 1 MiB.
peak_memory() {
  local program=$unpacked/pwmill-$version-linux-amd64/pwmill kib=()
  for _ in 1 2 3 4 5 6 7 8 9; do
    /usr/bin/time -f %M -o "$work/peak" "$program" -cost 10 x >/dev/null || problem "the cost 10 run failed" || return 1
    kib+=("$(cat "$work/peak")")
  done
  mapfile -t kib < <(printf '%s\n' "${kib[@]}" | sort -n)
  note "linux-amd64 -cost 10, peak RSS of nine runs: ${kib[*]} KiB"
  ((kib[4] < 1024)) || problem "median peak RSS ${kib[4]} KiB, not under 1 MiB"
}

# No link time in the header (the zips would differ otherwise), and the mitigations the loader
# applies: a random base address, no execution from data, and a 64-bit random base on amd64.
windows_executables() {
  local target program headers flag kind flags
  for target in "${zips[@]}"; do
    program=$unpacked/pwmill-$version-$target/pwmill.exe
    case ${target_platform[$target]} in
    */386) kind='PE32 executable (console) Intel 80386' flags=(DYNAMIC_BASE NX_COMPAT) ;;
    */amd64) kind='PE32+ executable (console) x86-64' flags=(DYNAMIC_BASE NX_COMPAT HIGH_ENTROPY_VA) ;;
    *)
      problem "$target: no expected header for ${target_platform[$target]}"
      continue
      ;;
    esac
    headers=$(TZ=UTC objdump -p "$program")
    grep -Eq '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$' <<<"$headers" ||
      problem "$target: $(grep ^Time/Date <<<"$headers")"
    for flag in "${flags[@]}"; do
      grep -Eq "^[[:space:]]+$flag\$" <<<"$headers" || problem "$target: no $flag"
    done
    file -b "$program" | grep -q "^$kind" || problem "$target: $(file -b "$program")"
  done
}

# The page that ships: no groff or man warnings, and its option list agrees with the program's.
manual_page() {
  local page=docs/pwmill.1 program=$unpacked/pwmill-$version-linux-amd64/pwmill warnings
  if ! warnings=$(groff -man -ww -z "$page" 2>&1) || [ -n "$warnings" ]; then
    problem "groff: $warnings"
  fi
  if ! warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
    [ -n "$warnings" ]; then
    problem "man: $warnings"
  fi
  # That the comparison notices a drifted page is shown by ctest, with the build's program.
  python3 tools/man/check-options.py "$page" "$program" || problem "the page's options disagree with $program -h"
}

# The source install, from the release's own configured build of the packaged program.
install_layout() {
  local prefix=$work/prefix layout
  cmake --install "$first/build/release/deb" --prefix "$prefix" >/dev/null || problem "cmake --install failed" || return 1
  layout=$(cd "$prefix" && find . -type f -printf '%m %p\n' | sort)
  [ "$layout" = $'644 ./share/man/man1/pwmill.1\n755 ./bin/pwmill' ] || problem "install layout: $layout"
  cmp -s "$prefix/share/man/man1/pwmill.1" docs/pwmill.1 || problem "the installed page differs from docs/pwmill.1"
  [ "$(man -M "$prefix/share/man" -w pwmill)" = "$prefix/share/man/man1/pwmill.1" ] ||
    problem "man does not find the page under the prefix"
}

dist_listing() {
  (cd "$first/dist" && for artifact in *; do
    printf '%9d %s %s\n' "$(stat -c %s "$artifact")" "$(sha256sum <"$artifact" | cut -d' ' -f1)" "$artifact"
  done)
}

step --about "what the release and the checks need, installed when root" packages \
  require_packages "${packages[@]}"
step --needs packages --about "the targets' compilers and emulators" setup-targets \
  bash tools/setup-targets.sh
step --needs packages --about "libxcrypt's verifier, from the ci build" verifier \
  build_preset ci pwmill_verify_hash
step --needs setup-targets --about "HEAD released in one clone (UTC, C, umask 022, the commit's time)" \
  release-a release_in "$first" UTC C 022 "$epoch"
step --needs setup-targets --about "and in another (Pacific/Chatham, C.UTF-8, umask 002, no epoch)" \
  release-b release_in "$second" Pacific/Chatham C.UTF-8 002
step --needs release-a,release-b --about "the same SHA256SUMS, the files it names" same-release same_release
step --needs release-a unpack unpack
step --needs unpack --about "fixed owners, modes, times and order" archives archives
step --needs unpack --about "lintian, fields, contents, hardening" debian-package debian_package
step --needs unpack,verifier --about "installed, used and removed again (root)" installed installed_package
step --needs unpack,verifier --about "version lines, hashes, ELF headers" static-executables static_executables
step --needs unpack,verifier --about "the amd64 executable alone in an empty root" empty-root empty_root
step --needs unpack peak-memory peak_memory
# The ci build's memory test runs natively: on amd64 only.
if [[ $(uname -m) == x86_64 ]]; then
  step --needs unpack --about "no password left in the static executable's memory (root)" \
    memory-at-exit memory_at_exit "$unpacked/pwmill-$version-linux-amd64/pwmill"
fi
step --needs unpack --about "PE headers: no link time, the loader's mitigations" windows-executables \
  windows_executables
step --needs unpack --about "no groff or man warnings; the options as the program lists them" \
  manual-page manual_page
step --needs release-a --about "cmake --install from the release's own build" install-layout install_layout
step --needs release-a --about "bytes and sha256 of each file of dist/" dist dist_listing

run_steps "$@"
