#!/usr/bin/env bash
# The one installer: prepares this Debian machine for the workflow presets named on the command
# line, or else for every preset of the table below and every cross target. Installs the Debian
# packages each one lists there (compilers, cross compilers with their targets' C++ runtime and
# libcrypt, GoogleTest packaged or as sources, wine, the release's packers and checkers), adding
# the architectures they are of to dpkg, and registers the binfmt_misc handlers the cross
# targets' toolchain files name, with the magic and mask of qemu-user's own rule for each. The
# kernel runs 64-bit x86 programs only, so 32-bit x86 programs, 32-bit wine among them, and the
# other processors' programs go through qemu-user.
#
# Usage: setup-targets.sh [PRESET...]
# Idempotent: does only what is missing, and says what it did. Runs in one instance at a time.
# Not root, it changes nothing, and succeeds when the presets have what they need.
# Exit status: 0 ready; 77 cannot be done here (not root, no binfmt_misc), with the reason on
# standard error; 1 a step failed.
set -uo pipefail

readonly cannot=77
binfmt=/proc/sys/fs/binfmt_misc
top=$(cd "$(dirname "$0")/.." && pwd) || exit 1
toolchains=$top/cmake/toolchains
release_targets=$top/cmake/ReleaseTargets.cmake
# qemu-user's own binfmt_misc table: each handler's magic and mask, which it installs.
qemu_binfmt=/usr/share/qemu/binfmt.d

# Every preset needs these: the build, and the test command's own tools.
common="cmake ninja-build git python3 time"
# Per preset, the Debian packages it needs beyond what builds each cross target (below); a word
# @P stands for what preset P needs, its cross target's build included. A package:architecture
# adds the architecture to dpkg; in a cross target's row, package:arch is the package of the
# target's Debian architecture, and a target with such a row has its libraries from Debian's
# multiarch packages. A package/backports comes from Debian 12's backports, whose version the
# checks were made with. The Windows checks build their native judges in the ci preset's folder,
# which configures with ci's packages.
declare -A needs=(
  [default]="g++"
  [ci]="g++ clang-format libgtest-dev libbenchmark-dev libcrypt-dev unicode-data shellcheck
    valgrind devscripts binutils file groff man-db apache2-utils python3-bcrypt"
  [quick]="@ci"
  [clang]="@ci clang"
  [tidy]="@ci clang clang-tidy iwyu"
  [sanitize]="@ci clang"
  [fuzz]="clang libfuzzer-14-dev"
  [linux-386]="libgtest-dev:arch libcrypt-dev:arch"
  [linux-arm64]="libgtest-dev:arch libcrypt-dev:arch"
  [linux-arm]="libgtest-dev:arch libcrypt-dev:arch"
  [linux-ppc64le]="libgtest-dev:arch libcrypt-dev:arch"
  [linux-riscv64]="googletest libcrypt-dev python3"
  [linux-s390x]="googletest libcrypt-dev python3"
  [linux-armel]="googletest libcrypt-dev python3"
  [windows-amd64]="@ci wine64 file bsdutils googletest libgtest-dev"
  [windows-386]="@windows-amd64 wine32:i386"
  [release]="g++ dpkg-dev binutils zip groff umoci jq gnupg apt-utils osslsigncode/backports"
  [release-check]="@release lintian unzip file man-db skopeo podman runc qemu-user sqv openssl
    docker-registry"
)
# The cross targets are the presets with a toolchain file of their name in cmake/toolchains, which
# gives the compilers' triplet (_pwmill_triplet) and the binfmt_misc handler the kernel starts
# their programs with (_pwmill_qemu), if any. A Linux target builds with Debian's g++-<triplet>,
# and where its libraries are multiarch packages, with its C++ runtime of its architecture, which
# the release's Debian package depends on. Debian 12 has no riscv64 libraries, and its security
# archive no s390x or armel C library of the version the build machine's must match: those
# targets' programs link their cross compiler's C library statically, and their tests judge with
# this machine's libcrypt (tests/support). mingw-w64's compilers are packaged by processor.
declare -A compilers_of=(
  [windows-386]="g++-mingw-w64-i686-posix"
  [windows-amd64]="g++-mingw-w64-x86-64-posix"
)
# The presets that build every target of the release, and run what they build.
whole_release=(release release-check)

say() { echo "setup-targets: $*"; }
cannot() {
  echo "setup-targets: cannot set up: $*" >&2
  exit "$cannot"
}
fail() {
  echo "setup-targets: $*" >&2
  exit 1
}

# The targets' libraries go in as Debian multiarch packages (/lib/<arch>-linux-gnu), so programs
# started by the kernel through binfmt_misc find their loader and libraries without a library
# root, whatever their environment. The cross compilers link against the same libraries.
chosen=("$@")
packages=()
handlers=()
architectures=()
native=$(dpkg --print-architecture)

# toolchain_fact TARGET VARIABLE: what the target's toolchain file sets the variable to.
toolchain_fact() {
  sed -n "s/^set($2 \([^ )]*\))\$/\1/p" "$toolchains/$1.cmake"
}
# debian_of TARGET: the Debian architecture of a Linux target, as the release derives it from the
# processor its name ends in (cmake/ReleaseTargets.cmake).
debian_of() {
  local word=${1#linux-} architecture
  architecture=$(awk -v word="$word" '{ gsub(/[()]/, " ") }
    $1 == "pwmill_processor" && $2 == word { print $4 }' "$release_targets")
  echo "${architecture:-$word}"
}
# release_target_names: the targets of the release, in its table's order.
release_target_names() {
  sed -n 's/^release_target(\([a-z0-9-]*\) .*/\1/p' "$release_targets"
}
is_target() { [[ -f $toolchains/$1.cmake ]]; }

add_packages() { # add_packages ARCHITECTURE WORD...: packages, package:arch of ARCHITECTURE, @P
  local package architecture its=$1
  shift
  for package in "$@"; do
    if [[ $package == @* ]]; then
      add_preset "${package#@}"
      continue
    fi
    if [[ $package == *:arch ]]; then
      [[ -n $its ]] || fail "$package: no target whose architecture it could be"
      package=${package%:arch}:$its
    fi
    [[ " ${packages[*]} " == *" $package "* ]] || packages+=("$package")
    [[ $package == *:* ]] || continue
    architecture=${package#*:}
    if [[ $architecture != "$native" && " ${architectures[*]} " != *" $architecture "* ]]; then
      architectures+=("$architecture")
    fi
  done
}
add_preset() { # add_preset PRESET: what it needs, and what builds its cross target
  local architecture=""
  [[ $1 != linux-* ]] || ! is_target "$1" || architecture=$(debian_of "$1")
  # shellcheck disable=SC2086 # a list of words
  add_packages "$architecture" ${needs[$1]:-}
  ! is_target "$1" || add_target "$1"
}
add_target() { # add_target TARGET: what builds a cross target, and its handler
  local handler compiler=${compilers_of[$1]:-}
  handler=$(toolchain_fact "$1" _pwmill_qemu)
  if [[ -z $compiler ]]; then
    compiler=g++-$(toolchain_fact "$1" _pwmill_triplet)
    [[ $compiler != g++- ]] || fail "cmake/toolchains/$1.cmake names no triplet (_pwmill_triplet)"
  fi
  add_packages "" "$compiler"
  [[ " ${needs[$1]:-} " != *":arch "* ]] || add_packages "$(debian_of "$1")" libstdc++6:arch
  if [[ -n $handler ]]; then
    add_packages "" qemu-user
    [[ " ${handlers[*]} " == *" $handler "* ]] || handlers+=("$handler")
  fi
}
if ((${#chosen[@]} == 0)); then
  chosen=("${!needs[@]}")
  for toolchain in "$toolchains"/*-*.cmake; do
    preset=${toolchain##*/}
    preset=${preset%.cmake}
    [[ $preset == *-common || -n ${needs[$preset]:-} ]] || chosen+=("$preset")
  done
fi
# shellcheck disable=SC2086 # a list of words
add_packages "" $common
for preset in "${chosen[@]}"; do
  [[ -n ${needs[$preset]:-} ]] || is_target "$preset" ||
    fail "$preset is no preset of the table, nor a cross target: ${!needs[*]}"
  add_preset "$preset"
  if [[ " ${whole_release[*]} " == *" $preset "* ]]; then
    for target in $(release_target_names); do
      ! is_target "$target" || add_target "$target"
    done
  fi
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing_packages() { # one dpkg-query for all: a Multi-Arch: same package answers as name:arch
  local package name present
  present=" $(dpkg-query -W -f='${binary:Package} ${Status}\n' "${packages[@]%/backports}" 2>/dev/null |
    sed -n 's/ install ok installed$//p' | tr '\n' ' ') "
  for package in "${packages[@]}"; do
    name=${package%/backports}
    [[ $present == *" $name "* || $present == *" $name:$native "* ]] || echo "$package"
  done
}
# qemu_rule HANDLER: its magic and mask, as qemu-user's binfmt.d file gives them (\x escapes).
qemu_rule() {
  local rule=$qemu_binfmt/$1.conf name kind offset magic mask
  [[ -r $rule ]] || return 1
  IFS=: read -r _ name kind offset magic mask _ <"$rule" || return 1
  [[ $name == "$1" && $kind == M && -z $offset && -n $magic && -n $mask ]] || return 1
  echo "$magic:$mask"
}
# handler_ready <name>: registered, enabled, run by the qemu we install, and taking the programs
# qemu-user's rule for it describes
handler_ready() {
  local rule
  rule=$(qemu_rule "$1") || return 1
  rule=${rule//\\x/}
  [[ -r $binfmt/$1 ]] && grep -qx enabled "$binfmt/$1" &&
    grep -Eq "^interpreter /usr/(bin|libexec/qemu-binfmt)/$1" "$binfmt/$1" 2>/dev/null &&
    grep -qix "magic ${rule%%:*}" "$binfmt/$1" && grep -qix "mask ${rule#*:}" "$binfmt/$1"
}
binfmt_mounted() { [[ -e $binfmt/register ]]; }

root=$([[ $(id -u) == 0 ]] && echo yes)

if [[ -z $root ]]; then
  # Without root nothing can be changed; everything may already be in place.
  missing=$(missing_packages | tr '\n' ' ')
  [[ -z $missing ]] || cannot "not root, and these packages are missing: $missing"
  ((${#handlers[@]} == 0)) || binfmt_mounted ||
    cannot "not root, and binfmt_misc is not mounted on $binfmt"
  for handler in "${handlers[@]}"; do
    handler_ready "$handler" ||
      cannot "not root, and no binfmt_misc handler $handler as qemu-user's $qemu_binfmt/$handler.conf has it"
  done
  say "everything in place"
  exit 0
fi

# Two check scripts may set up at once; the second waits for the first.
exec 9>/run/lock/pwmill-setup-targets.lock 2>/dev/null || exec 9>/tmp/pwmill-setup-targets.lock
flock 9

apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=1200 install -y -q "$@" \
    >/tmp/pwmill-setup-targets.apt.log 2>&1
}

# qemu-user first: the handlers are its programs, and the i386 packages' scripts run 32-bit ones.
# It must be 9.1 or later: older ones look for free guest memory page by page, so 32-bit wine,
# which reserves most of its address space, takes a minute of processor time to start a program
# (half a second from 9.1 on). Debian 12 has that version in its backports.
qemu_fresh_enough() {
  installed qemu-user &&
    dpkg --compare-versions "$(dpkg-query -W -f='${Version}' qemu-user)" ge 1:9.1
}
backports() { # backports: the suite to take qemu-user from, added to apt's sources when missing
  local codename list=/etc/apt/sources.list.d/pwmill-backports.sources
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [[ $codename == bookworm ]] || return 1
  if ! grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d; then
    say "adding bookworm-backports to apt's sources" >&2
    printf '%s\n' "Types: deb" "URIs: http://deb.debian.org/debian" "Suites: bookworm-backports" \
      "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" >"$list"
  fi
  echo bookworm-backports
}
qemu_installed_now=""
if ((${#handlers[@]})) && ! qemu_fresh_enough; then
  suite=$(backports) || suite=""
  say "installing qemu-user${suite:+ from $suite}"
  { apt-get -o DPkg::Lock::Timeout=1200 update -qq &&
    apt_install --no-install-recommends ${suite:+-t "$suite"} qemu-user; } ||
    { tail -20 /tmp/pwmill-setup-targets.apt.log; fail "installing qemu-user failed"; }
  qemu_fresh_enough || say "qemu-user is older than 9.1: 32-bit wine takes a minute a program"
  qemu_installed_now=yes
fi

if ((${#handlers[@]})) && ! binfmt_mounted; then
  say "mounting binfmt_misc on $binfmt"
  mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || cannot "binfmt_misc cannot be mounted"
fi
if ((${#handlers[@]})) && [[ $(cat "$binfmt/status" 2>/dev/null) != enabled ]]; then
  cannot "binfmt_misc is disabled"
fi

# A handler registered with F holds the qemu it was registered with: after an install, register
# again, so that the new one serves.
register() { # register <name> <magic> <mask>
  [[ -z $qemu_installed_now ]] && handler_ready "$1" && return
  if [[ -e $binfmt/$1 ]]; then
    say "replacing the handler $1 ($(grep '^interpreter' "$binfmt/$1"))"
    echo -1 >"$binfmt/$1"
  else
    say "registering the handler $1"
  fi
  # F: the kernel opens the interpreter now, so it serves in every mount namespace and chroot.
  # A concurrent registration by someone else leaves the same handler: check, do not trust.
  printf ':%s:M::%s:%s:/usr/bin/%s:F' "$1" "$2" "$3" "$1" >"$binfmt/register" 2>/dev/null
  handler_ready "$1" || fail "registering the binfmt_misc handler $1 failed"
}
for handler in "${handlers[@]}"; do
  rule=$(qemu_rule "$handler") || fail "qemu-user has no binfmt_misc rule $qemu_binfmt/$handler.conf"
  register "$handler" "${rule%%:*}" "${rule#*:}"
done

foreign=$(dpkg --print-foreign-architectures)
update_needed=""
for arch in "${architectures[@]}"; do
  if ! grep -qx "$arch" <<<"$foreign"; then
    say "adding the architecture $arch to dpkg"
    dpkg --add-architecture "$arch"
    update_needed=yes
  fi
done

mapfile -t missing < <(missing_packages)
if [[ " ${missing[*]} " == *"/backports "* ]]; then
  # apt names a package of another suite as package/suite.
  suite=$(backports) || fail "no backports suite for ${missing[*]}: this is not Debian 12"
  missing=("${missing[@]/%\/backports//$suite}")
  update_needed=yes
fi
if ((${#missing[@]})); then
  say "installing ${missing[*]}"
  if [[ -n $update_needed ]] || ! apt-get -o DPkg::Lock::Timeout=1200 install -y -q -s \
    "${missing[@]}" >/dev/null 2>&1; then
    apt-get -o DPkg::Lock::Timeout=1200 update -qq || fail "apt-get update failed"
  fi
  if ! apt_install "${missing[@]}"; then
    # Some i386 library's maintainer script may fail under emulation without harm to what we
    # need: finish what can be finished, then judge by the packages asked for.
    dpkg --configure -a >>/tmp/pwmill-setup-targets.apt.log 2>&1
    still=$(missing_packages | tr '\n' ' ')
    if [[ -n $still ]]; then
      tail -30 /tmp/pwmill-setup-targets.apt.log
      fail "not installed: $still"
    fi
    say "the install reported an error outside what is needed; left as is:"
    dpkg --audit | sed 's/^/  /'
  fi
else
  say "packages in place"
fi

if ((${#handlers[@]})); then
  qemu=$("${handlers[0]}" --version | head -1 | sed 's/ version / /')
  say "ready: $qemu; handlers ${handlers[*]}"
else
  say "ready"
fi
