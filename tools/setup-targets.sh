#!/usr/bin/env bash
# The one installer: prepares this Debian machine for the workflow presets named on the command
# line, or else for every preset of the table below. Installs the Debian packages each one lists
# there (compilers, cross compilers with their targets' C++ runtime and libcrypt, GoogleTest
# packaged or as sources, wine, the release's packers and checkers), adding the architectures
# they are of to dpkg, and registers the binfmt_misc handlers the cross targets name. The kernel
# runs 64-bit x86 programs only, so 32-bit x86 programs, 32-bit wine among them, and the other
# processors' programs go through qemu-user.
#
# Usage: setup-targets.sh [PRESET...]
# Idempotent: does only what is missing, and says what it did. Runs in one instance at a time.
# Not root, it changes nothing, and succeeds when the presets have what they need.
# Exit status: 0 ready; 77 cannot be done here (not root, no binfmt_misc), with the reason on
# standard error; 1 a step failed.
set -uo pipefail

readonly cannot=77
binfmt=/proc/sys/fs/binfmt_misc

# Every preset needs these: the build, and the test command's own tools.
common="cmake ninja-build git python3 time"
# Per preset, the Debian packages it needs beyond what builds each cross target (below); a word
# @P stands for what preset P needs, its cross target's build included. A package:architecture
# adds the architecture to dpkg; a package/backports comes from Debian 12's backports, whose
# version the checks were made with. The Windows checks build their native judges in the ci
# preset's folder, which configures with ci's packages.
declare -A needs=(
  [default]="g++"
  [ci]="g++ clang-format libgtest-dev libbenchmark-dev libcrypt-dev unicode-data shellcheck
    valgrind devscripts binutils file groff man-db apache2-utils python3-bcrypt"
  [quick]="@ci"
  [clang]="@ci clang"
  [tidy]="@ci clang clang-tidy iwyu"
  [sanitize]="@ci clang"
  [fuzz]="clang libfuzzer-14-dev"
  [linux-386]="qemu-user libgtest-dev:i386 libcrypt-dev:i386 libstdc++6:i386"
  [linux-arm64]="qemu-user libgtest-dev:arm64 libcrypt-dev:arm64 libstdc++6:arm64"
  [linux-arm]="qemu-user libgtest-dev:armhf libcrypt-dev:armhf libstdc++6:armhf"
  [linux-riscv64]="qemu-user googletest libcrypt-dev python3"
  [linux-s390x]="qemu-user googletest libcrypt-dev python3"
  [windows-amd64]="@ci wine64 file bsdutils googletest libgtest-dev"
  [windows-386]="@windows-amd64 qemu-user wine32:i386"
  [release]="g++ dpkg-dev binutils zip groff umoci jq gnupg apt-utils osslsigncode/backports"
  [release-check]="@release lintian unzip file man-db skopeo podman runc qemu-user sqv openssl
    docker-registry"
)
# The cross targets: the packages that build each (with its Debian package, the libraries of that
# architecture its dependencies are read from), and the binfmt_misc handler the kernel starts its
# programs with, if any. Debian 12 has no riscv64 libraries, and its security archive no s390x
# C library of the version the build machine's must match: those targets' programs link their
# cross compiler's C library statically, and their tests judge with this machine's libcrypt
# (tests/support). 32-bit wine is an i386 program.
declare -A builds=(
  [linux-386]="g++-i686-linux-gnu libstdc++6:i386"
  [linux-arm64]="g++-aarch64-linux-gnu libstdc++6:arm64"
  [linux-arm]="g++-arm-linux-gnueabihf libstdc++6:armhf"
  [linux-riscv64]="g++-riscv64-linux-gnu"
  [linux-s390x]="g++-s390x-linux-gnu"
  [windows-386]="g++-mingw-w64-i686-posix"
  [windows-amd64]="g++-mingw-w64-x86-64-posix"
)
declare -A handler_of=(
  [linux-386]=qemu-i386
  [linux-arm64]=qemu-aarch64
  [linux-arm]=qemu-arm
  [linux-riscv64]=qemu-riscv64
  [linux-s390x]=qemu-s390x
  [windows-386]=qemu-i386
)
# The presets that build every cross target (the release), and run what they build.
whole_release=(release release-check)
# The ELF header each handler takes, as in qemu's own binfmt table (/usr/lib/binfmt.d): class,
# byte order and machine, executables and shared objects (position-independent executables).
# s390x is big-endian, so its type and machine fields are too.
declare -A binfmt_magic=(
  [qemu-i386]='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  [qemu-aarch64]='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
  [qemu-arm]='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00'
  [qemu-riscv64]='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xf3\x00'
  [qemu-s390x]='\x7fELF\x02\x02\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x16'
)
declare -A binfmt_mask=(
  [qemu-i386]='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  [qemu-aarch64]='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  [qemu-arm]='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  [qemu-riscv64]='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  [qemu-s390x]='\xff\xff\xff\xff\xff\xff\xff\xfc\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff'
)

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
((${#chosen[@]})) || chosen=("${!needs[@]}")
packages=()
handlers=()
architectures=()
native=$(dpkg --print-architecture)
add_packages() { # add_packages WORD...: packages, and @P for preset P's
  local package architecture
  for package in "$@"; do
    if [[ $package == @* ]]; then
      # shellcheck disable=SC2086 # a list of words
      add_packages ${needs[${package#@}]}
      [[ -z ${builds[${package#@}]:-} ]] || add_target "${package#@}"
      continue
    fi
    [[ " ${packages[*]} " == *" $package "* ]] || packages+=("$package")
    [[ $package == *:* ]] || continue
    architecture=${package#*:}
    if [[ $architecture != "$native" && " ${architectures[*]} " != *" $architecture "* ]]; then
      architectures+=("$architecture")
    fi
  done
}
add_target() { # add_target TARGET: what builds a cross target, and its handler
  local handler=${handler_of[$1]:-}
  # shellcheck disable=SC2086 # a list of words
  add_packages ${builds[$1]}
  if [[ -n $handler && " ${handlers[*]} " != *" $handler "* ]]; then
    handlers+=("$handler")
  fi
}
# shellcheck disable=SC2086 # a list of words
add_packages $common
for preset in "${chosen[@]}"; do
  [[ -n ${needs[$preset]:-} ]] || fail "$preset is no preset of the table: ${!needs[*]}"
  # shellcheck disable=SC2086 # a list of words
  add_packages ${needs[$preset]}
  if [[ " ${whole_release[*]} " == *" $preset "* ]]; then
    for target in "${!builds[@]}"; do add_target "$target"; done
  elif [[ -n ${builds[$preset]:-} ]]; then
    add_target "$preset"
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
handler_ready() { # handler_ready <name>: registered, enabled, and run by the qemu we install
  [[ -r $binfmt/$1 ]] && grep -qx enabled "$binfmt/$1" &&
    grep -Eq "^interpreter /usr/(bin|libexec/qemu-binfmt)/$1" "$binfmt/$1" 2>/dev/null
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
    handler_ready "$handler" || cannot "not root, and no binfmt_misc handler $handler"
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
  [[ -n ${binfmt_magic[$handler]:-} ]] || fail "no binfmt_misc magic and mask for $handler"
  register "$handler" "${binfmt_magic[$handler]}" "${binfmt_mask[$handler]}"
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
