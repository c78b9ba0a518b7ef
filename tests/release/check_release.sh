#!/usr/bin/env bash
# The release's checks, one ctest test each (tests/release/CMakeLists.txt registers them, in the
# `release-check` preset, with the fixtures that order them): the release command
# (`cmake --workflow --preset release`) run on the current commit twice, from two fresh clones in
# folders of different lengths, at different times, under different time zones, locales and
# umasks, and both must give the same SHA256SUMS. The first run passes the commit's time as
# SOURCE_DATE_EPOCH, the second lets the release take it from the commit. Then what the first run
# put in dist/ is checked, as CONTRIBUTING.md's Making a release lists.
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

# Both releases are signed, with the same keys: the apt repository and the signatures aside, they
# are the same files, the signed executables' zips included.
same_release() {
  local listed
  listed=$(cd "$first/dist" && find . -maxdepth 1 -printf "%P\n" | grep . | LC_ALL=C sort)
  [ "$listed" = "$(printf '%s\n' "${artifacts[@]}" "${signed_artifacts[@]}" apt | LC_ALL=C sort)" ] ||
    problem "dist/ holds: $listed"
  (cd "$first/dist" && sha256sum --quiet -c SHA256SUMS) || problem "SHA256SUMS does not match dist/"
  diff "$first/dist/SHA256SUMS" "$second/dist/SHA256SUMS" ||
    problem "the two releases differ (lines above: < first, > second)"
  local folder program
  for folder in "$first" "$second"; do
    echo "SHA256SUMS of ${folder##*/}: $(sha256sum <"$folder/dist/SHA256SUMS" | cut -d' ' -f1)"
    for program in "${programs[@]/#/$folder/$release_build/}"; do
      if grep -qaF "$work" "$program"; then problem "$program names its build folder"; fi
    done
  done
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

# Fixed owners, modes, times and order: what makes the archives reproducible at all. Each holds
# its executable and exactly the documents its README names, as in the source, so that every link
# of the README leads to a file inside the archive; a zip also holds the manual page as text.
archives() {
  local minute target entry listing expected documents document
  minute=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
  for target in "${tarballs[@]}"; do
    entry=pwmill-$version-$target
    documents=$(documents_of "$unpacked/$entry/README.md")
    listing=$(tar --numeric-owner -tvzf "$first/dist/$entry.tar.gz" | awk '{print $1, $2, $4, $5, $6}')
    expected=$({
      echo "drwxr-xr-x 0/0 $minute $entry/"
      echo "-rwxr-xr-x 0/0 $minute $entry/pwmill"
      while read -r document; do
        [[ $document != */* ]] || echo "drwxr-xr-x 0/0 $minute $entry/${document%/*}/"
        echo "-rw-r--r-- 0/0 $minute $entry/$document"
      done <<<"$documents"
    } | LC_ALL=C sort -u -k5)
    [ "$listing" = "$expected" ] || problem "$entry.tar.gz holds:" "$listing" "expected:" "$expected"
    while read -r document; do
      cmp -s "$first/$document" "$unpacked/$entry/$document" || problem "$entry.tar.gz: $document differs from the source"
    done <<<"$documents"
  done
  # zip keeps times to two seconds, so the minute is compared.
  minute=$(date -u -d "@$epoch" +%Y%m%d.%H%M)
  for target in "${zips[@]}"; do
    entry=pwmill-$version-$target
    documents=$(documents_of "$unpacked/$entry/README.md")
    listing=$(TZ=UTC zipinfo -T "$first/dist/$entry.zip" | awk 'NF == 8 && /^-/ {print $1, substr($7, 1, 13), $8}')
    expected=$({
      echo "-rwxr-xr-x $minute $entry/pwmill.exe"
      echo "-rw-r--r-- $minute $entry/pwmill.txt"
      while read -r document; do
        echo "-rw-r--r-- $minute $entry/$document"
      done <<<"$documents"
    } | LC_ALL=C sort -k3)
    [ "$listing" = "$expected" ] || problem "$entry.zip holds:" "$listing" "expected:" "$expected"
    while read -r document; do
      cmp -s "$first/$document" "$unpacked/$entry/$document" || problem "$entry.zip: $document differs from the source"
    done <<<"$documents"
    cmp -s <(bash "$first/packaging/manual-text.sh" "$first/docs/pwmill.1") "$unpacked/$entry/pwmill.txt" ||
      problem "$entry.zip: pwmill.txt is not docs/pwmill.1 rendered by packaging/manual-text.sh"
  done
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

package_state() { dpkg-query -W -f='${db:Status-Status}' pwmill 2>/dev/null || echo not-installed; }

# Every tag lintian knows, the pedantic and informational ones too, fails a package.
lintian_of() { lintian --display-info --pedantic --fail-on error,warning,info,pedantic "$@" 2>&1; }

debian_packages() {
  local target packages=() report
  for target in "${debs[@]}"; do
    packages+=("$first/dist/$(deb_file "$target")")
  done
  # One lintian run for all the packages: it takes seconds to load its checks and data, each
  # time. Its findings do not say which architecture's package they are of (all are pwmill), so
  # only when it finds something does each package go through it alone, to say whose they are.
  if ! report=$(lintian_of "${packages[@]}"); then
    local together=$report alone=0
    for target in "${debs[@]}"; do
      report=$(lintian_of "$first/dist/$(deb_file "$target")") ||
        problem "$target: lintian finds errors, warnings or remarks:" "$report" || alone=1
    done
    ((alone)) || problem "lintian fails the packages together, yet none alone:" "$together"
  fi
  echo "$report" | grep -v 'running with root privileges' | sed "s/^/  lintian: /"
  for target in "${debs[@]}"; do
    debian_package "$target"
  done
}

# debian_package TARGET: the package's fields and files.
debian_package() {
  local target=$1 architecture=${deb_architecture[$1]} package root=$unpacked/$1-deb
  package=$first/dist/$(deb_file "$target")
  field() { dpkg-deb -f "$package" "$1"; }
  [ "$(field Package)" = pwmill ] || problem "$target: Package: $(field Package)"
  [ "$(field Version)" = "$version" ] || problem "$target: Version: $(field Version), project: $version"
  [ "$(field Architecture)" = "$architecture" ] || problem "$target: Architecture: $(field Architecture)"
  if [ -z "$maintainer" ] || [ "$(field Maintainer)" != "$maintainer" ]; then
    problem "$target: Maintainer: $(field Maintainer), cmake/ReleaseTargets.cmake: $maintainer"
  fi
  [ "$(field Section)" = utils ] || problem "$target: Section: $(field Section)"
  # Every shared library the program loads must come in through a versioned dependency, on a
  # package of the program's own architecture.
  local library owner
  for library in $(readelf -d "$root/usr/bin/pwmill" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    owner=$(dpkg -S "*/$library" | sed -n "s/^\([^:]*\):$architecture: .*/\1/p" | head -n 1)
    # Where Debian has no such package here, the cross compiler's that stands for it
    # (<package>-<architecture>-cross), which the program was linked with (packaging/make-dist.sh).
    [ -n "$owner" ] ||
      owner=$(dpkg -S "*/$library" | sed -n "s/^\([^:,]*\)-$architecture-cross: .*/\1/p" | head -n 1)
    [[ -n $owner && ", $(field Depends)" == *", $owner (>= "* ]] ||
      problem "$target: Depends: $(field Depends) lacks ${owner:-the $architecture package} for $library"
  done
  local contents
  contents=$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ {print $1, $2, $NF}')
  [ "$contents" = "-rwxr-xr-x root/root ./usr/bin/pwmill
-rw-r--r-- root/root ./usr/share/doc/pwmill/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/pwmill/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/pwmill/copyright
-rw-r--r-- root/root ./usr/share/man/man1/pwmill.1.gz" ] || problem "$target: package contents:" "$contents"
  cmp -s <(gzip -9n <"$first/docs/pwmill.1") "$root/usr/share/man/man1/pwmill.1.gz" ||
    problem "$target: the packaged manual page is not docs/pwmill.1 under gzip -9n"
  cmp -s "$first/packaging/debian/copyright" "$root/usr/share/doc/pwmill/copyright" ||
    problem "$target: copyright differs"
  cmp -s <(gzip -9n <"$first/README.md") "$root/usr/share/doc/pwmill/README.md.gz" ||
    problem "$target: the packaged README is not README.md under gzip -9n"
  local changelog=$mine/changelog
  gzip -dc "$root/usr/share/doc/pwmill/changelog.gz" >"$changelog"
  if [ "$(dpkg-parsechangelog -l "$changelog" -S Version)" != "$version" ] ||
    [ "$(dpkg-parsechangelog -l "$changelog" -S Maintainer)" != "$maintainer" ]; then
    problem "$target: changelog: $(head -n 1 "$changelog"), by $(dpkg-parsechangelog -l "$changelog" -S Maintainer)"
  fi
  bash tests/checks/hardening_check.sh "$root/usr/bin/pwmill" ||
    problem "$target: hardening-check finds flags missing from /usr/bin/pwmill (above)"
}

# Each package installed, used and removed in turn: they all ship /usr/bin/pwmill, so only one
# can be installed at a time. The foreign ones run under qemu, as on a machine set up for them.
# A package of an architecture dpkg does not take here, as Debian 12 has no C library of it to
# install (riscv64; s390x where the archive's lags the machine's own), is run from its unpacked
# files instead, under qemu on the cross compiler's C library, which it was linked with: what it
# holds and what it depends on debian-package checks.
installed_packages() {
  [ "$(id -u)" = 0 ] || cannot "installing the packages needs root"
  [ "$(package_state)" = not-installed ] ||
    problem "a pwmill package is $(package_state) already; remove it before this check" || return 1
  local target architecture cross_libraries
  for target in "${debs[@]}"; do
    architecture=${deb_architecture[$target]}
    cross_libraries=/usr/$(dpkg-architecture -a "$architecture" -qDEB_HOST_MULTIARCH 2>/dev/null)
    if ! dpkg_takes "$architecture" && [ -e "$cross_libraries/lib/libc.so.6" ]; then
      unpacked_package "$target" "$cross_libraries"
    else
      installed_package "$target" || return 1
    fi
  done
}

# dpkg_takes ARCHITECTURE: whether dpkg installs packages of that architecture here.
dpkg_takes() {
  local known
  known=$(dpkg --print-architecture && dpkg --print-foreign-architectures) || return 1
  grep -qx "$1" <<<"$known"
}

# unpacked_package TARGET LIBRARY_ROOT: the package's program, as dpkg-deb unpacked it, run with
# the C library under LIBRARY_ROOT.
unpacked_package() {
  local target=$1 program=$unpacked/$1-deb/usr/bin/pwmill line
  local runner=(env "QEMU_LD_PREFIX=$2")
  line=$("${runner[@]}" "$program" -version) || problem "$target: $program -version failed" || return 1
  [ "$line" = "pwmill ${target_platform[$target]} version $stamp" ] ||
    problem "$target: the packaged program's version line: $line, expected version $stamp"
  echo "${deb_architecture[$target]}: not installable here (dpkg has no such architecture), run from the package with $2: $line"
  hashes_verified "$program" "${runner[@]}"
}

# installed_package TARGET
installed_package() {
  local target=$1 architecture=${deb_architecture[$1]} line left
  if ! dpkg_takes "$architecture"; then
    problem "dpkg has no architecture $architecture; tools/setup-targets.sh adds it" || return 1
  fi
  touch "$installed_here"
  dpkg -i "$first/dist/$(deb_file "$target")" >/dev/null || problem "$target: dpkg -i failed" || return 1
  [ "$(dpkg-query -W -f='${Architecture}' pwmill)" = "$architecture" ] ||
    problem "$target: installed as $(dpkg-query -W -f='${Architecture}' pwmill)"
  line=$(/usr/bin/pwmill -version)
  [ "$line" = "pwmill ${target_platform[$target]} version $stamp" ] ||
    problem "$target: installed version line: $line, expected version $stamp"
  echo "$architecture: $line"
  hashes_verified /usr/bin/pwmill
  [ "$(man -w pwmill)" = /usr/share/man/man1/pwmill.1.gz ] || problem "$target: man -w pwmill: $(man -w pwmill 2>&1)"
  dpkg -r pwmill >/dev/null || problem "$target: dpkg -r failed" || return 1
  rm -f "$installed_here"
  [ "$(package_state)" = not-installed ] || problem "$target: after dpkg -r, pwmill is $(package_state)"
  for left in /usr/bin/pwmill /usr/share/man/man1/pwmill.1.gz /usr/share/doc/pwmill; do
    [ ! -e "$left" ] || problem "$target: dpkg -r left $left behind"
  done
}

# The static executables: those of other processors run under qemu through binfmt_misc.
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
    if static_pie_of "$target"; then
      grep -Eq 'Type: +DYN' <<<"$headers" || problem "$target: not position independent"
      grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$headers" || problem "$target: not bound at start"
    else
      # Where the target's C library cannot make one (cmake/ReleaseLink.cmake), a static
      # executable at a fixed address, every address bound when it was linked.
      if ! grep -Eq 'Type: +EXEC' <<<"$headers" || grep -q 'Dynamic section' <<<"$headers"; then
        problem "$target: not a plain static executable, which its C library allows alone"
      fi
      echo "$target: no static-pie start file in its C library; a static executable at a fixed address"
    fi
    ! grep -Eq 'INTERP|\(NEEDED\)' <<<"$headers" || problem "$target: needs a loader or a library"
    grep -q 'GNU_RELRO' <<<"$headers" || problem "$target: no read-only relocations"
    grep -Eq 'GNU_STACK .* RW +0x' <<<"$headers" || problem "$target: executable stack"
  done
}

# static_pie_of TARGET: whether the compiler of the target's release build has the C library's
# start file of a static position-independent executable.
static_pie_of() {
  local compiler
  compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$first/$release_build/$1"/CMakeFiles/*/CMakeCXXCompiler.cmake)
  [[ $("${compiler:-false}" -print-file-name=rcrt1.o) == /* ]]
}

# The amd64 executable alone in a root folder: nothing else to load, not even /dev or /proc.
empty_root() {
  local root=$mine/empty-root jail=(chroot) program=/pwmill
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
    /usr/bin/time -f %M -o "$mine/peak" "$program" -cost 10 x >/dev/null || problem "the cost 10 run failed" || return 1
    kib+=("$(cat "$mine/peak")")
  done
  mapfile -t kib < <(printf '%s\n' "${kib[@]}" | sort -n)
  echo "linux-amd64 -cost 10, peak RSS of nine runs: ${kib[*]} KiB"
  ((kib[4] < 1024)) || problem "median peak RSS ${kib[4]} KiB, not under 1 MiB"
}

# No link time in the header (the zips would differ otherwise), and the mitigations the loader
# applies: a random base address, no execution from data, and a 64-bit random base on amd64.
windows_executables() {
  local target program headers flag kind flags
  for target in "${zips[@]}"; do
    program=$unpacked/pwmill-$version-$target/pwmill.exe
    kind=${pe_kind[$target]:-}
    [ -n "$kind" ] || problem "$target: PWMILL_RELEASE_PE_KINDS names no kind of executable" || continue
    flags=(DYNAMIC_BASE NX_COMPAT)
    # A 64-bit executable (PE32+) takes a 64-bit random base too.
    [[ $kind != PE32+* ]] || flags+=(HIGH_ENTROPY_VA)
    headers=$(TZ=UTC objdump -p "$program")
    grep -Eq '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$' <<<"$headers" ||
      problem "$target: $(grep ^Time/Date <<<"$headers")"
    for flag in "${flags[@]}"; do
      grep -Eq "^[[:space:]]+$flag\$" <<<"$headers" || problem "$target: no $flag"
    done
    file -b "$program" | grep -q "^$kind" || problem "$target: $(file -b "$program")"
  done
}

# The container image archive. Each image is to be the static executable alone with the license
# beside it, run as nobody with the program as its entrypoint, and annotated alike on the index,
# on each manifest and as each configuration's labels.
layout=$mine/layout
image_user=65534:65534
# The ci build's memory search at exit (tests/hardening), pointed at the static amd64 executable.
memory_at_exit() {
  build_ci pwmill_memory_residue_tests || problem "cannot build pwmill_memory_residue_tests" || return 1
  bash tests/checks/memory_at_exit.sh "$unpacked/pwmill-$version-linux-amd64/pwmill" \
    "$ci_build/tests/hardening/pwmill_memory_residue_tests"
  exit
}

# expected_annotations: the annotations every level of the image carries, as one JSON object.
expected_annotations() {
  jq -n -c --arg description "$summary" --arg version "$version" --arg revision "$commit" \
    --arg created "$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)" '{
      "org.opencontainers.image.title": "pwmill",
      "org.opencontainers.image.description": $description,
      "org.opencontainers.image.version": $version,
      "org.opencontainers.image.revision": $revision,
      "org.opencontainers.image.created": $created,
      "org.opencontainers.image.licenses": "ISC"}'
}

# described DESCRIPTOR WHAT: the path of the blob a descriptor names, when the blob is there with
# the descriptor's size (every blob's digest is checked at once, by image_layout).
described() {
  local digest size path
  digest=$(jq -r .digest <<<"$1")
  size=$(jq -r .size <<<"$1")
  path=$layout/blobs/sha256/${digest#sha256:}
  [[ $digest == sha256:* && -f $path && $(stat -c %s "$path") == "$size" ]] ||
    problem "$2: no blob of $size bytes for $digest" || return 1
  echo "$path"
}

# The layout read as a runtime reads it: index.json names pwmill:<version>, an image index of one
# image per platform; every blob is what its name says; nothing else is in the archive.
image_layout() {
  local archive=$first/dist/$image_archive minute listing blob annotations index index_file
  minute=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
  listing=$(tar --numeric-owner -tvf "$archive" | awk '{print $1, $2, $4, $5, $6}')
  [ "$(head -n 4 <<<"$listing")" = "-rw-r--r-- 0/0 $minute oci-layout
-rw-r--r-- 0/0 $minute index.json
drwxr-xr-x 0/0 $minute blobs/
drwxr-xr-x 0/0 $minute blobs/sha256/" ] || problem "$image_archive begins:" "$(head -n 4 <<<"$listing")"
  ! tail -n +5 <<<"$listing" | grep -Ev "^-rw-r--r-- 0/0 $minute blobs/sha256/[0-9a-f]{64}\$" ||
    problem "$image_archive holds the entries above besides its blobs"
  mkdir -p "$layout"
  tar -xf "$archive" -C "$layout" || problem "cannot unpack $image_archive" || return 1
  for blob in "$layout"/blobs/sha256/*; do
    [ "$(sha256sum <"$blob" | cut -d' ' -f1)" = "${blob##*/}" ] || problem "blob ${blob##*/}: another digest"
  done
  [ "$(jq -c . "$layout/oci-layout")" = '{"imageLayoutVersion":"1.0.0"}' ] ||
    problem "oci-layout: $(cat "$layout/oci-layout")"
  jq -e --arg version "$version" '.schemaVersion == 2 and (.manifests | length) == 1
    and .manifests[0].mediaType == "application/vnd.oci.image.index.v1+json"
    and .manifests[0].annotations == {"io.containerd.image.name": "docker.io/library/pwmill:\($version)",
                                      "org.opencontainers.image.ref.name": $version}' \
    "$layout/index.json" >/dev/null || problem "index.json:" "$(jq . "$layout/index.json")"

  annotations=$(expected_annotations)
  index=$(jq -c '.manifests[0]' "$layout/index.json")
  index_file=$(described "$index" "the image index") || return 1
  jq -e --argjson annotations "$annotations" '.schemaVersion == 2
    and .mediaType == "application/vnd.oci.image.index.v1+json" and .annotations == $annotations' \
    "$index_file" >/dev/null || problem "the image index:" "$(jq . "$index_file")"
  local platforms expected_platforms target
  platforms=$(jq -r '.manifests[].platform | [.os, .architecture, .variant // empty] | join("/")' "$index_file" | sort)
  expected_platforms=$(for target in "${images[@]}"; do
    echo "${target_platform[$target]}${image_variant[$target]:+/${image_variant[$target]}}"
  done | sort)
  [ "$platforms" = "$expected_platforms" ] ||
    problem "the index lists:" "$platforms" "expected:" "$expected_platforms"
  echo "pwmill:$version, index $(jq -r .digest <<<"$index"): ${platforms//$'\n'/, }"
  for target in "${images[@]}"; do
    image_of "$target" "$index_file" "$annotations" "$minute"
  done
}

# image_of TARGET INDEX ANNOTATIONS MINUTE: the target's image, as the index names it.
image_of() {
  local target=$1 architecture descriptor manifest config layer layer_file listing diff_id
  architecture=${image_architecture[$target]}
  descriptor=$(jq -c --arg architecture "$architecture" --arg variant "${image_variant[$target]:-}" \
    '.manifests[] | select(.platform == {architecture: $architecture, os: "linux"}
      + if $variant == "" then {} else {variant: $variant} end)' "$2")
  [ "$(jq -r .mediaType <<<"$descriptor")" = application/vnd.oci.image.manifest.v1+json ] ||
    problem "$target: the index names no image manifest for its platform" || return 1
  manifest=$(described "$descriptor" "$target: the manifest") || return 1
  jq -e --argjson annotations "$3" '.schemaVersion == 2 and (.layers | length) == 1
    and .config.mediaType == "application/vnd.oci.image.config.v1+json"
    and .layers[0].mediaType == "application/vnd.oci.image.layer.v1.tar+gzip"
    and .annotations == $annotations' "$manifest" >/dev/null ||
    problem "$target: the manifest:" "$(jq . "$manifest")"
  config=$(described "$(jq -c .config "$manifest")" "$target: the configuration") || return 1
  layer=$(jq -c '.layers[0]' "$manifest")
  layer_file=$(described "$layer" "$target: the layer") || return 1
  diff_id=sha256:$(gzip -dc "$layer_file" | sha256sum | cut -d' ' -f1)
  # The program as the entrypoint, no arguments of the image's own, a numeric user that is not
  # root, the annotations as labels, made at the release's time; one layer, one history entry.
  jq -e --arg architecture "$architecture" --arg user "$image_user" --argjson annotations "$3" \
    --arg diff_id "$diff_id" '.os == "linux" and .architecture == $architecture
    and .config == {User: $user, Entrypoint: ["/pwmill"], Labels: $annotations}
    and .rootfs == {type: "layers", diff_ids: [$diff_id]}
    and .created == $annotations["org.opencontainers.image.created"]
    and (.history | length) == 1 and .history[0].created == .created' "$config" >/dev/null ||
    problem "$target: the configuration:" "$(jq . "$config")"
  listing=$(tar --numeric-owner -tvzf "$layer_file" | awk '{print $1, $2, $4, $5, $6}')
  [ "$listing" = "-rw-r--r-- 0/0 $4 LICENSE
-rwxr-xr-x 0/0 $4 pwmill" ] || problem "$target: the layer holds:" "$listing"
  echo "$target: image $(jq -r .digest <<<"$descriptor"), a layer of $(jq -r .size <<<"$layer") bytes"
}

# image_copy TARGET SOURCE DESTINATION: the target's image, as skopeo picks it from the index.
image_copy() {
  local variant=${image_variant[$1]:-}
  skopeo copy -q --override-arch "${image_architecture[$1]}" ${variant:+--override-variant "$variant"} "$2" "$3"
}

# The archive in the tools people load it with. skopeo copies it into a docker-archive (what a
# Docker without the containerd image store loads), named pwmill:<version>, which podman loads;
# podman loads the archive itself under that name too, taking this machine's platform; and skopeo
# copies each platform into a container storage.
image_tools() {
  local archive=$first/dist/$image_archive docker=$mine/pwmill-docker.tar loaded found target
  local architecture name format='{{.Os}}/{{.Architecture}} {{json .Config.Entrypoint}} {{.Config.User}}'
  skopeo copy -q "oci-archive:$archive" "docker-archive:$docker:pwmill:$version" ||
    problem "skopeo copy into a docker-archive failed" || return 1
  found=$(tar -xOf "$docker" manifest.json | jq -c '[.[].RepoTags]')
  [ "$found" = "[[\"docker.io/library/pwmill:$version\"]]" ] || problem "the docker-archive names $found"
  loaded=$("${podman[@]}" load -i "$docker" 2>&1) || problem "podman load of the docker-archive failed:" "$loaded"
  found=$("${podman[@]}" image inspect --format "$format" "pwmill:$version") ||
    problem "no pwmill:$version from the docker-archive" || return 1
  [ "$found" = "$native_platform [\"/pwmill\"] $image_user" ] || problem "from the docker-archive: $found"
  "${podman[@]}" rmi "pwmill:$version" >/dev/null || problem "podman rmi failed" || return 1

  loaded=$("${podman[@]}" load -i "$archive" 2>&1) || problem "podman load failed:" "$loaded" || return 1
  grep -qx "Loaded image: docker.io/library/pwmill:$version" <<<"$loaded" ||
    problem "podman load says:" "$loaded"
  found=$("${podman[@]}" image inspect --format "$format" "pwmill:$version") ||
    problem "podman finds no pwmill:$version" || return 1
  [ "$found" = "$native_platform [\"/pwmill\"] $image_user" ] || problem "podman image inspect pwmill:$version: $found"
  echo "podman load -i $image_archive: pwmill:$version, $found"
  for target in "${images[@]}"; do
    architecture=${image_architecture[$target]}
    name=localhost/pwmill:$version-$architecture
    image_copy "$target" "oci-archive:$archive" "$storage$name" ||
      problem "skopeo copy of $architecture into the container storage failed" || continue
    found=$("${podman[@]}" image inspect --format "$format" "$name")
    [ "$found" = "${target_platform[$target]} [\"/pwmill\"] $image_user" ] || problem "$name: $found"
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

# Each platform's image as a runtime gets it: skopeo picks it from the index, umoci unpacks it
# into a runtime bundle (the filesystem, and the process the configuration describes), and the
# table runs that process: in the filesystem as its root where the machine runs the processor,
# elsewhere under qemu. The qemu-user that binfmt_misc starts is linked dynamically, so it can
# start no program inside a root that holds no C library, as these hold none.
image_filesystems() {
  [ "$(id -u)" = 0 ] || cannot "unpacking an image with its owners and changing user need root"
  local target architecture bundle rootfs runner files user bundles
  # The image's user runs the program where it lies, and must reach it: every folder on the way
  # must let that user pass, which the work folder's need not (a clone in root's home, mode 0700).
  # So the bundles go into a folder of this check's own under /tmp, which only root may list,
  # removed when the check ends.
  bundles=$(mktemp -d /tmp/pwmill-bundles.XXXXXXXX) || problem "cannot make a folder in /tmp" || return 1
  # shellcheck disable=SC2064 # expanded now: the variable is local, the trap runs at exit
  trap "rm -rf '$bundles'" EXIT
  chmod 0711 "$bundles"
  mkdir -p "$mine/images"
  for target in "${images[@]}"; do
    architecture=${image_architecture[$target]}
    bundle=$bundles/$target
    rootfs=$bundle/rootfs
    image_copy "$target" "oci-archive:$first/dist/$image_archive" "oci:$mine/images/$target:pwmill" &&
      umoci unpack --image "$mine/images/$target:pwmill" "$bundle" ||
      problem "$target: cannot unpack its image" || continue
    chmod 0711 "$bundle"
    files=$(cd "$rootfs" && find . -mindepth 1 -printf '%m %U:%G %p\n' | sort)
    [ "$files" = "644 0:0 ./LICENSE
755 0:0 ./pwmill" ] || problem "$target: the image's filesystem holds:" "$files"
    cmp -s "$first/LICENSE" "$rootfs/LICENSE" || problem "$target: the image's LICENSE differs from the source"
    cmp -s "$first/$release_build/$target/pwmill" "$rootfs/pwmill" ||
      problem "$target: the image's pwmill is not the release's static executable"
    jq -e '.process.args == ["/pwmill"] and .process.user == {uid: 65534, gid: 65534}' \
      "$bundle/config.json" >/dev/null || problem "$target: the bundle's process:" "$(jq .process "$bundle/config.json")"
    user=$(jq -r '"\(.process.user.uid):\(.process.user.gid)"' "$bundle/config.json")
    runner=$bundles/$target.run
    if [ "${target_platform[$target]}" = "$native_platform" ]; then
      printf '#!/bin/sh\nexec chroot --userspec=%s %q %q "$@"\n' "$user" "$rootfs" \
        "$(jq -r '.process.args[0]' "$bundle/config.json")" >"$runner"
    else
      printf '#!/bin/sh\nexec setpriv --reuid=%s --regid=%s --clear-groups %q "$@"\n' "${user%:*}" \
        "${user#*:}" "$rootfs$(jq -r '.process.args[0]' "$bundle/config.json")" >"$runner"
    fi
    chmod 0755 "$runner"
    table_through "$runner" "${target_platform[$target]}" && echo "$target: the table passes"
  done
}

# The image run by a container runtime: podman with runc. crun refuses the hybrid cgroup
# hierarchy some machines mount, and root in some containers and virtual machines may not raise
# the open-files and process limits to podman's defaults, so the run keeps lower ones. Only the
# machine's own platform runs (see image_filesystems), and the table's cases of arguments that
# are not UTF-8 are left out (the posix cases, whose tests' names end in _posix): a runtime takes
# the command from a JSON configuration, which holds text.
image_runtime() {
  [ "$(id -u)" = 0 ] || cannot "running containers as another user is not what this check sets up"
  local runner=$mine/podman-run line
  printf '#!/bin/sh\nexec %s run --rm --network none --ulimit nofile=1024:1024 --ulimit nproc=1024:1024 pwmill:%s "$@"\n' \
    "${podman[*]@Q} --runtime runc" "$version" >"$runner"
  chmod 0755 "$runner"
  line=$("$runner" -cost 12 'password' 2>&1) || cannot "no container runs here: $line"
  printf '%s\n' "$line" >"$mine/line"
  "$verify_hash" password 12 "$mine/line" || problem "podman run ... -cost 12 'password' printed no such hash"
  echo "podman run --rm pwmill:$version -cost 12 'password': $line"
  table_through "$runner" "$native_platform" "-*_posix"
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

# The source install, from the release's own configured build of the packaged program.
install_layout() {
  local prefix=$mine/prefix layout
  cmake --install "$first/$release_build/$native_deb-deb" --prefix "$prefix" >/dev/null || problem "cmake --install failed" || return 1
  layout=$(cd "$prefix" && find . -type f -printf '%m %p\n' | sort)
  [ "$layout" = $'644 ./share/man/man1/pwmill.1\n755 ./bin/pwmill' ] || problem "install layout: $layout"
  cmp -s "$prefix/share/man/man1/pwmill.1" "$first/docs/pwmill.1" || problem "the installed page differs from docs/pwmill.1"
  [ "$(man -M "$prefix/share/man" -w pwmill)" = "$prefix/share/man/man1/pwmill.1" ] ||
    problem "man does not find the page under the prefix"
}

dist_listing() {
  (cd "$first/dist" && for artifact in *; do
    printf '%9d %s %s\n' "$(stat -c %s "$artifact")" "$(sha256sum <"$artifact" | cut -d' ' -f1)" "$artifact"
  done)
}

# Each channel's checks.
# shellcheck source=tests/release/signatures.sh
source tests/release/signatures.sh
# shellcheck source=tests/release/apt.sh
source tests/release/apt.sh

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
unsigned-release) unsigned_release ;;
apt-repository) apt_repository ;;
verifier) build_ci pwmill_verify_hash ;;
same-release) same_release ;;
unpack) unpack ;;
archives) archives ;;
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
