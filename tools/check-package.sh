#!/usr/bin/env bash
# Builds the release package and checks it end to end: the manual page (no groff or man
# warnings, and its option list agrees with the program's), the `cmake --install` layout, the
# .deb's control fields, and the installed program and page after `dpkg -i`. The package is
# removed again on every exit. Run as root: it installs what it needs, then the package itself.
set -euo pipefail
cd "$(dirname "$0")/.."

source tools/require-packages.sh
require_packages dpkg-dev groff man-db file python3

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

build=build/package
page=docs/pwmill.1
program=$build/pwmill
architecture=$(dpkg --print-architecture)
# A fixed time: the version stamp and the package's file times must come from it.
export SOURCE_DATE_EPOCH=1700000000
project_version=$(sed -n 's/^project(pwmill VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$project_version" ] || fail "no project version in CMakeLists.txt"
revision=$(git rev-parse HEAD 2>/dev/null | cut -c1-7)
stamp_time=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y%m%d.%H%M%S)
version_line="pwmill linux/[a-z0-9]+ version ${revision:-0000000}\\.${stamp_time/./\\.}"
# shellcheck disable=SC2016 # the dollars are the hash line's own
hash_line='^\$2a\$04\$[./A-Za-z0-9]{53}$'
password='correct horse battery staple'

work=$(mktemp -d /tmp/pwmill-package.XXXXXX)
installed_here=0
cleanup() {
  if ((installed_here)); then
    dpkg --purge pwmill >/dev/null || echo "could not remove the pwmill package" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

package_state() { dpkg-query -W -f='${db:Status-Status}' pwmill 2>/dev/null || echo not-installed; }

# libxcrypt, through Python's crypt module, as an independent bcrypt verifier.
verifies() {
  python3 -W ignore -c 'import crypt, sys; sys.exit(crypt.crypt(sys.argv[1], sys.argv[2]) != sys.argv[2])' "$@"
}

echo "== release build in $build"
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" -- -j2

echo "== manual page"
warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff: $warnings"
[ -z "$warnings" ] || fail "groff warns: $warnings"
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
  fail "man: $warnings"
[ -z "$warnings" ] || fail "man warns: $warnings"
python3 tools/man/check-options.py "$page" "$program" || fail "the page's options disagree with $program -h"
# The comparison must notice a page that drifted from the program, in either direction.
sed -E 's/\(default [^)]*\)/(default drifted)/' "$page" >"$work/drifted-default.1"
sed '/^\.TP$/{n;s/\\-/\\-renamed/}' "$page" >"$work/renamed-options.1"
for drifted in "$work/drifted-default.1" "$work/renamed-options.1"; do
  if python3 tools/man/check-options.py "$drifted" "$program" >/dev/null; then
    fail "the option comparison accepts $(basename "$drifted")"
  fi
done

echo "== cmake --install"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
layout=$(cd "$work/prefix" && find . -type f -printf '%m %p\n' | sort)
[ "$layout" = $'644 ./share/man/man1/pwmill.1\n755 ./bin/pwmill' ] || fail "install layout: $layout"
cmp -s "$work/prefix/share/man/man1/pwmill.1" "$page" || fail "installed page differs from $page"
[ "$(man -M "$work/prefix/share/man" -w pwmill)" = "$work/prefix/share/man/man1/pwmill.1" ] ||
  fail "man does not find the page under the prefix"

echo "== cpack"
rm -rf "$build/packages"
(cd "$build" && cpack >/dev/null)
deb=$build/packages/pwmill_${project_version}_$architecture.deb
tarball=$build/packages/pwmill-$project_version-Linux.tar.gz
for made in "$deb" "$tarball"; do
  [ -f "$made" ] || fail "no $made; cpack made: $(ls "$build/packages")"
done
dpkg -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = pwmill ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$project_version" ] || fail "Version: $(field Version), project: $project_version"
[ "$(field Architecture)" = "$architecture" ] || fail "Architecture: $(field Architecture)"
[ "$(field Maintainer)" = "pwmill developers <pwmill@localhost>" ] || fail "Maintainer: $(field Maintainer)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
# Every shared library the program loads must come in through a versioned dependency.
for library in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  owner=$(dpkg -S "*/$library" | sed -n "s/^\([^:]*\):$architecture: .*/\1/p" | head -n 1)
  [ -n "$owner" ] || fail "no installed package ships $library"
  [[ ", $(field Depends)" == *", $owner (>= "* ]] || fail "Depends: $(field Depends) lacks $owner for $library"
done
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $NF}')
[ "$contents" = $'-rwxr-xr-x root/root ./usr/bin/pwmill\n-rw-r--r-- root/root ./usr/share/man/man1/pwmill.1' ] ||
  fail "package contents: $contents"
contents=$(tar -tzf "$tarball" | grep -v '/$' | sort)
[ "$contents" = "pwmill-$project_version-Linux/bin/pwmill"$'\n'"pwmill-$project_version-Linux/share/man/man1/pwmill.1" ] ||
  fail "tarball contents: $contents"

echo "== dpkg -i"
[ "$(id -u)" = 0 ] || fail "installing the package needs root"
[ "$(package_state)" = not-installed ] ||
  fail "a pwmill package is $(package_state) already; remove it before this check"
installed_here=1
dpkg -i "$deb" >/dev/null
"$program" -version | grep -Eqx "$version_line" ||
  fail "version line: $("$program" -version), expected $version_line"
[ "$(/usr/bin/pwmill -version)" = "$("$program" -version)" ] ||
  fail "installed version line: $(/usr/bin/pwmill -version), built: $("$program" -version)"
hash=$(/usr/bin/pwmill -cost 4 "$password")
[[ "$hash" =~ $hash_line ]] || fail "installed hash line: $hash"
verifies "$password" "$hash" || fail "libxcrypt rejects $hash"
! verifies "not the $password" "$hash" || fail "libxcrypt accepts $hash for another password"
file -b /usr/bin/pwmill | grep -q '^ELF .*, stripped$' || fail "installed program: $(file -b /usr/bin/pwmill)"
[ "$(man -w pwmill)" = /usr/share/man/man1/pwmill.1 ] || fail "man -w pwmill: $(man -w pwmill 2>&1)"
cmp -s /usr/share/man/man1/pwmill.1 "$page" || fail "the installed page differs from $page"

echo "== dpkg -r"
dpkg -r pwmill >/dev/null
installed_here=0
[ "$(package_state)" = not-installed ] || fail "after dpkg -r, pwmill is $(package_state)"
for left in /usr/bin/pwmill /usr/share/man/man1/pwmill.1; do
  [ ! -e "$left" ] || fail "dpkg -r left $left behind"
done
echo "package checks passed"
