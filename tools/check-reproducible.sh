#!/usr/bin/env bash
# Builds the current commit twice from two fresh clones whose paths differ in length, under
# different time zones, locales and umasks but the same SOURCE_DATE_EPOCH, and checks that the
# two programs, and the contents of the two .deb packages, are byte for byte the same, and that
# the programs name neither folder.
# Uncommitted changes are not part of the check: it builds HEAD.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/require-packages.sh
require_packages dpkg-dev git
repository=$PWD
commit=$(git rev-parse HEAD)
# The commit's own time, as a release build would use.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH
expected_version="${commit:0:7}.$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y%m%d.%H%M%S)"

work=$(mktemp -d /tmp/pwmill-reproducible.XXXXXX)
trap 'rm -rf "$work"' EXIT
first=$work/a
second=$work/a-second-checkout-in-a-folder-with-a-much-longer-name

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# build_in FOLDER TIME_ZONE LOCALE UMASK
build_in() {
  git clone -q --no-checkout "$repository" "$1"
  git -C "$1" -c advice.detachedHead=false checkout -q "$commit"
  (
    cd "$1"
    umask "$4"
    export TZ=$2 LC_ALL=$3
    cmake --preset default >/dev/null
    cmake --build --preset default -- -j2 >/dev/null
    cd build/default && cpack -G DEB >/dev/null 2>&1
  ) || fail "the build in $1 failed"
}

echo "== building $commit twice"
build_in "$first" UTC C 022
build_in "$second" Pacific/Chatham C.UTF-8 002

for folder in "$first" "$second"; do
  version=$("$folder/build/default/pwmill" -version)
  [ "${version##* }" = "$expected_version" ] || fail "$folder: $version, expected version $expected_version"
  if grep -qaF "$work" "$folder/build/default/pwmill"; then
    fail "$folder/build/default/pwmill names its build folder"
  fi
done
cmp "$first/build/default/pwmill" "$second/build/default/pwmill" || fail "the two programs differ"
# CPack gives the .deb's ar members the modes its temporary files got from the umask, so the
# packages are compared by their two archives, the files and the control data.
for archive in --fsys-tarfile --ctrl-tarfile; do
  cmp <(dpkg-deb "$archive" "$first"/build/default/packages/*.deb) \
    <(dpkg-deb "$archive" "$second"/build/default/packages/*.deb) ||
    fail "dpkg-deb $archive differs between the two packages"
done
echo "both builds of ${commit:0:7} give the same program ($(sha256sum <"$first/build/default/pwmill" | cut -c1-16)...) and package"
