#!/usr/bin/env bash
# The release's checks, one ctest test each (tests/release/CMakeLists.txt registers them, in the
# `release-check` preset, with the fixtures that order them): the release command
# (`cmake --workflow --preset release`) run on the current commit twice, from two fresh clones in
# folders of different lengths, at different times, under different time zones, locales and
# umasks, and both must give the same SHA256SUMS. The first run passes the commit's time as
# SOURCE_DATE_EPOCH, the second lets the release take it from the commit. Then what the first run
# put in dist/ is checked, as CONTRIBUTING.md's Making a release lists. This file holds what the
# checks share and runs the one its test names; each channel's checks are in a file of their own
# beside it (checksums.sh, debian.sh, tarballs.sh, windows.sh, image.sh).
# Uncommitted changes are not part of the check: it builds HEAD and holds what it made to HEAD's
# files; the end-to-end table and its judge come from that commit too. Run as root: it installs
# each package in turn. The tests share what they make through files in one work folder, which
# the cleanup test removes.
#
# Usage: check_release.sh STEP, with the environment tests/release/CMakeLists.txt gives each test:
#   PWMILL_RELEASE_WORK       the work folder, which the cleanup removes
#   PWMILL_RELEASE_LOGS       the folder of the logs that outlive the checks (the releases')
#   PWMILL_RELEASE_SHIPS      the files the release makes, as cmake/ReleaseTargets.cmake lists
#                             them: TARGET/deb=ARCHITECTURE, TARGET/tar.gz,
#                             TARGET/oci=ARCHITECTURE[/VARIANT], TARGET/zip
#   PWMILL_RELEASE_PLATFORMS  TARGET=OS/ARCH, as the version line names each target
#   PWMILL_RELEASE_NATIVE     the targets built with the machine's own compiler
#   PWMILL_RELEASE_NATIVE_PLATFORM  OS/ARCH of this machine, whose programs run without qemu
#   PWMILL_RELEASE_PE_KINDS   TARGET=KIND,...: each Windows executable's kind as file(1) says it
#   PWMILL_RELEASE_VERSION, PWMILL_RELEASE_SUMMARY, PWMILL_RELEASE_MAINTAINER: the project's
#                             version and description, and the packages' maintainer
#   PWMILL_RELEASE_CANNOT     the exit status of a check that cannot run here
#   PWMILL_RELEASE_BUILDS     the folder of a checkout's preset builds, from its top (each preset
#                             builds in the folder of its name there)
# Exit status: 0 passed; 1 failed, saying what is wrong; PWMILL_RELEASE_CANNOT cannot run here,
# the reason the last line of the output.
set -uo pipefail
step=${1:-}
cd "$(dirname "$0")/../.." || exit 1

for variable in PWMILL_RELEASE_WORK PWMILL_RELEASE_LOGS PWMILL_RELEASE_SHIPS PWMILL_RELEASE_PLATFORMS \
  PWMILL_RELEASE_NATIVE_PLATFORM PWMILL_RELEASE_VERSION PWMILL_RELEASE_SUMMARY \
  PWMILL_RELEASE_MAINTAINER PWMILL_RELEASE_CANNOT PWMILL_RELEASE_BUILDS; do
  [ -n "${!variable:-}" ] || {
    echo "no $variable: run the checks with ctest --preset release-check"
    exit 1
  }
done

failed=0
# problem TEXT...: says what is wrong; the check goes on to report all it finds, and fails.
problem() {
  printf '%s\n' "$@" | sed 's/^/  /' >&2
  failed=1
  return 1
}
# cannot REASON: the check cannot be done here.
cannot() {
  echo "$*"
  exit "$PWMILL_RELEASE_CANNOT"
}

read -r -a ships <<<"$PWMILL_RELEASE_SHIPS"
read -r -a platforms <<<"$PWMILL_RELEASE_PLATFORMS"
read -r -a natives <<<"${PWMILL_RELEASE_NATIVE:-}"
IFS=, read -r -a kinds <<<"${PWMILL_RELEASE_PE_KINDS:-}"
native_platform=$PWMILL_RELEASE_NATIVE_PLATFORM
version=$PWMILL_RELEASE_VERSION
summary=$PWMILL_RELEASE_SUMMARY
maintainer=$PWMILL_RELEASE_MAINTAINER
# The ci preset's build and the release preset's superbuild, from the top of a checkout.
ci_build=$PWMILL_RELEASE_BUILDS/ci
release_build=$PWMILL_RELEASE_BUILDS/release

repository=$PWD
work=$PWMILL_RELEASE_WORK
logs=$PWMILL_RELEASE_LOGS
first=$work/a
second=$work/a-second-checkout-in-a-folder-with-a-much-longer-name
# The commit checked: HEAD for the releases, afterwards the one the first clone holds.
if [[ $step != release-? && -d $first/.git ]]; then
  commit=$(git -C "$first" rev-parse HEAD) || exit 1
else
  commit=$(git rev-parse HEAD) || exit 1
fi
epoch=$(git log -1 --format=%ct "$commit")
stamp="${commit:0:7}.$(date -u -d "@$epoch" +%Y%m%d.%H%M%S)"
# The release's files, and the programs built for them in the release build, per target.
declare -A target_platform=() deb_architecture=() image_architecture=() image_variant=() pe_kind=()
for word in "${platforms[@]}"; do
  target_platform[${word%%=*}]=${word#*=}
done
for word in "${kinds[@]}"; do
  pe_kind[${word%%=*}]=${word#*=}
done
artifacts=(SHA256SUMS)
programs=()
debs=()
native_deb=""
tarballs=()
images=()
zips=()
for word in "${ships[@]}"; do
  target=${word%%/*}
  [ -n "${target_platform[$target]:-}" ] || {
    echo "PWMILL_RELEASE_PLATFORMS names no platform for $target"
    exit 1
  }
  case ${word#*/} in
  deb=?*)
    debs+=("$target")
    deb_architecture[$target]=${word#*/deb=}
    artifacts+=("pwmill_${version}_${deb_architecture[$target]}.deb")
    programs+=("$target-deb/pwmill")
    [[ " ${natives[*]} " != *" $target "* ]] || native_deb=$target
    ;;
  oci=?*)
    images+=("$target")
    word=${word#*/oci=}
    image_architecture[$target]=${word%%/*}
    [[ $word != */* ]] || image_variant[$target]=${word#*/}
    ;;
  tar.gz)
    tarballs+=("$target")
    artifacts+=("pwmill-$version-$target.tar.gz")
    programs+=("$target/pwmill")
    ;;
  zip)
    zips+=("$target")
    artifacts+=("pwmill-$version-$target.zip")
    programs+=("$target/pwmill.exe")
    ;;
  *)
    echo "PWMILL_RELEASE_SHIPS: no such file as $word"
    exit 1
    ;;
  esac
done
image_archive=pwmill-$version-oci.tar
((${#images[@]} == 0)) || artifacts+=("$image_archive")
# What signing adds beside them: the checksums' signature, the public key, the apt repository.
signed_artifacts=(SHA256SUMS.asc pwmill-archive-keyring.gpg)
deb_file() { echo "pwmill_${version}_${deb_architecture[$1]}.deb"; }
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2}

# Each check's own files, made afresh; what checks share lies beside them in the work folder.
mine=$work/steps/$step
unpacked=$work/unpacked
# podman and skopeo keep their images and containers in the work folder, not the machine's store;
# their run folder, whose path podman takes only up to 50 characters long, in /tmp, named after
# the work folder.
containers=$work/containers
runroot=/tmp/pwmill-podman-$(sha256sum <<<"$work" | cut -c1-12)
podman=(podman --root "$containers/storage" --runroot "$runroot" --tmpdir "$containers/tmp"
  --storage-driver vfs --cgroup-manager cgroupfs --events-backend file)
storage="containers-storage:[vfs@$containers/storage+$runroot]"
# Written while a package of the release is installed, until it is removed again.
installed_here=$work/installed-here
# What was done on exit, once every check is done: the package that is still installed, the
# containers and the work folder go.
cleanup() {
  local home
  for home in "$release_gnupg" "$other_gnupg"; do
    [ ! -d "$home" ] || GNUPGHOME=$home gpgconf --kill all
  done
  if [ -e "$installed_here" ]; then
    dpkg --purge pwmill >/dev/null || problem "could not remove the pwmill package"
  fi
  if [ -d "$containers" ]; then
    "${podman[@]}" rm --all --force >/dev/null 2>&1
  fi
  rm -rf "$work" "$runroot"
}

# build_ci TARGET: a target of the ci preset, built in this checkout (or the folder it is run in).
# Configured once: three checks build in it, and the build itself configures again when the
# project's CMake files change.
build_ci() {
  { [ -e "$ci_build/build.ninja" ] || cmake --preset ci >/dev/null; } && cmake --build --preset ci --target "$1"
}

# release_in FOLDER TIME_ZONE LOCALE UMASK [SOURCE_DATE_EPOCH], with the keys of the environment.
release_in() {
  local log=$logs/$step.log
  mkdir -p "$logs"
  rm -rf "$1" "$log"
  git clone -q --no-checkout "$repository" "$1" &&
    git -C "$1" -c advice.detachedHead=false checkout -q "$commit" ||
    problem "cannot clone $commit into $1" || return 1
  (
    cd "$1" || exit 1
    umask "$4"
    export TZ=$2 LC_ALL=$3
    if [ -n "${5:-}" ]; then export SOURCE_DATE_EPOCH=$5; else unset SOURCE_DATE_EPOCH; fi
    cmake --workflow --preset release >"$log" 2>&1
  ) || problem "the release in $1 failed; its whole log is $log, which ends:" "$(tail -n 30 "$log")"
  # gpg started an agent for the key's home: it goes with the release.
  GNUPGHOME=$release_gnupg gpgconf --kill all
}

unpack() {
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  local target
  for target in "${tarballs[@]}"; do
    tar -xzf "$first/dist/pwmill-$version-$target.tar.gz" -C "$unpacked" || return 1
  done
  for target in "${zips[@]}"; do
    unzip -q "$first/dist/pwmill-$version-$target.zip" -d "$unpacked" || return 1
  done
  for target in "${debs[@]}"; do
    dpkg-deb -x "$first/dist/$(deb_file "$target")" "$unpacked/$target-deb" || return 1
  done
}

# The documents an archive's README names: LICENSE, itself and every file of the tree it links to.
documents_of() {
  { echo LICENSE; echo README.md; grep -oE '\]\([^):#]+' "$1" | cut -c3-; } | LC_ALL=C sort -u
}

# libxcrypt, the tests' one oracle, through the ci build's program for it: verifies PASSWORD LINE.
verify_hash=$ci_build/tests/windows/pwmill_verify_hash
verifies() {
  printf '%s\n' "$2" >"$mine/line"
  "$verify_hash" "$1" 4 "$mine/line" 2>/dev/null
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

# The end-to-end table's program and judge, built from the released commit: in this checkout's ci
# build when the checkout is that commit with nothing changed, else in the first clone. Its path
# is written to the work folder for the checks that run it.
table_runner() {
  local table
  if [ "$(git rev-parse HEAD)" = "$commit" ] && [ -z "$(git status --porcelain)" ]; then
    build_ci pwmill_e2e_tests || problem "cannot build pwmill_e2e_tests in $ci_build" || return 1
    table=$repository/$ci_build/tests/e2e/pwmill_e2e_tests
    echo "the table of $commit: this checkout's"
  else
    (cd "$first" && build_ci pwmill_e2e_tests) ||
      problem "cannot build pwmill_e2e_tests in the first clone" || return 1
    table=$first/$ci_build/tests/e2e/pwmill_e2e_tests
    echo "this checkout is not $commit as committed: the table of the first clone"
  fi
  echo "$table" >"$work/table"
}
# table_through PROGRAM PLATFORM [GTEST FILTER]: the whole table run through PROGRAM, whose
# version line names PLATFORM.
table_through() {
  PWMILL_PROGRAM=$1 PWMILL_PROGRAM_PLATFORM=$2 "$(cat "$work/table")" --gtest_brief=1 \
    --gtest_filter="Runs/TableTest.*${3:-}" || problem "$1 fails cases of the table (above)"
}

# The page that ships: no groff or man warnings, and its option list agrees with the program's.
manual_page() {
  local page=$first/docs/pwmill.1 program=$unpacked/pwmill-$version-linux-amd64/pwmill warnings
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

# Each channel's checks, in a file of its own beside this one: the checksums and the keys first,
# which the others use.
# shellcheck source=tests/release/checksums.sh
source tests/release/checksums.sh
# shellcheck source=tests/release/debian.sh
source tests/release/debian.sh
# shellcheck source=tests/release/tarballs.sh
source tests/release/tarballs.sh
# shellcheck source=tests/release/windows.sh
source tests/release/windows.sh
# shellcheck source=tests/release/image.sh
source tests/release/image.sh

if [ "$step" != cleanup ]; then
  rm -rf "$mine"
  mkdir -p "$mine" || exit 1
fi
case $step in
keys) make_keys ;;
release-a) signing_keys && release_in "$first" UTC C 022 "$epoch" ;;
release-b) signing_keys empty && release_in "$second" Pacific/Chatham C.UTF-8 002 ;;
signed-checksums) signed_checksums ;;
authenticode) authenticode ;;
signed-table) signed_table ;;
unsigned-release) unsigned_release ;;
apt-repository) apt_repository ;;
image-registry) image_registry ;;
verifier) build_ci pwmill_verify_hash ;;
same-release) same_release ;;
unpack) unpack ;;
archives)
  tarball_archives
  zip_archives
  ;;
debian-package) debian_packages ;;
installed) installed_packages ;;
static-executables) static_executables ;;
empty-root) empty_root ;;
peak-memory) peak_memory ;;
memory-at-exit) memory_at_exit ;;
windows-executables) windows_executables ;;
manual-page) manual_page ;;
image-layout) image_layout ;;
image-tools) image_tools ;;
table-runner) table_runner ;;
image-filesystems) image_filesystems ;;
image-run) image_runtime ;;
install-layout) install_layout ;;
dist) dist_listing ;;
cleanup) cleanup ;;
*)
  echo "no check named '$step'; tests/release/CMakeLists.txt registers them"
  exit 1
  ;;
esac
status=$?
if ((status != 0 && failed == 0)); then
  echo "$step ended with status $status (above)"
  failed=1
fi
exit "$failed"
