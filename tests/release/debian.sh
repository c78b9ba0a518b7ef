# The Debian packages and the apt repository, sourced by tests/release/check_release.sh, whose
# names it uses: each package's fields, files and lintian's word, each installed and run, the
# source install's layout; and the repository as apt itself takes it, with the release's keyring
# named by signed-by=: updated from, the version named for each architecture, the native package
# installed and run; refused when a Packages file is changed, when Release is unsigned and when
# another key signed it.
# shellcheck shell=bash disable=SC2154 # its names are check_release.sh's, which sources it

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
# install (riscv64; s390x where the archive's lags the machine's own; armel, of which the security
# archive has none), is run from its unpacked files instead, under qemu on the cross compiler's C
# library, which it was linked with: what it holds and what it depends on debian-package checks.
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

# apt_in STATE REPOSITORY COMMAND ARGS...: apt-get or apt-cache with a sources list naming only
# the repository (signed-by= the release's keyring), and its lists and cache in the folder STATE,
# knowing every architecture the release ships a package for; the machine's own lists are left
# alone. Packages are installed into the machine itself.
apt_in() {
  local state=$1 repository=$2 command=$3 architecture
  shift 3
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/sources.list.d"
  echo "deb [signed-by=$first/dist/pwmill-archive-keyring.gpg] file:$repository stable main" >"$state/sources.list"
  local options=(-o "Dir::Etc::SourceList=$state/sources.list" -o "Dir::Etc::SourceParts=$state/sources.list.d"
    -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache" -o DPkg::Lock::Timeout=600
    # The repository is read by root: the clone may be in root's home, which apt's own user
    # cannot enter.
    -o APT::Sandbox::User=root)
  for architecture in "$(dpkg --print-architecture)" "${deb_architecture[@]}"; do
    options+=(-o "APT::Architectures::=$architecture")
  done
  "$command" -q "${options[@]}" "$@"
}

apt_repository() {
  [ "$(id -u)" = 0 ] || cannot "installing the package needs root"
  local repository=$first/dist/apt output target architecture policy
  [ -f "$repository/dists/stable/InRelease" ] || problem "the release has no apt repository" || return 1
  local listed expected
  listed=$(cd "$repository" && find . -type f -printf '%P\n' | LC_ALL=C sort)
  expected=$({
    printf 'dists/stable/%s\n' InRelease Release Release.gpg
    for target in "${debs[@]}"; do
      echo "dists/stable/main/binary-${deb_architecture[$target]}/Packages"
      echo "pool/main/p/pwmill/$(deb_file "$target")"
    done
  } | LC_ALL=C sort)
  [ "$listed" = "$expected" ] || problem "apt/ holds:" "$listed" "expected:" "$expected"
  grep -qx "Date: $(LC_ALL=C date -u -d "@$epoch" '+%a, %d %b %Y %H:%M:%S UTC')" "$repository/dists/stable/Release" ||
    problem "Release is not dated at the commit's time: $(grep '^Date:' "$repository/dists/stable/Release")"

  output=$(apt_in "$mine/state" "$repository" apt-get update 2>&1) || problem "apt-get update fails:" "$output" || return 1
  ! grep -E '^(W|E|Err):' <<<"$output" || problem "apt-get update warns (above)"
  echo "apt-get update: $(grep -c '^Get:' <<<"$output") files fetched"
  for target in "${debs[@]}"; do
    architecture=${deb_architecture[$target]}
    policy=$(apt_in "$mine/state" "$repository" apt-cache policy "pwmill:$architecture")
    { grep -qx "  Candidate: $version" <<<"$policy" && grep -q "file:$repository stable/main $architecture Packages" <<<"$policy"; } ||
      problem "apt-cache policy pwmill:$architecture:" "$policy"
  done
  echo "apt-cache policy: pwmill $version for ${deb_architecture[*]}"

  [ "$(package_state)" = not-installed ] ||
    problem "a pwmill package is $(package_state) already; remove it before this check" || return 1
  touch "$installed_here"
  output=$(DEBIAN_FRONTEND=noninteractive apt_in "$mine/state" "$repository" apt-get install -y pwmill 2>&1) ||
    problem "apt-get install pwmill fails:" "$output" || return 1
  local line
  line=$(/usr/bin/pwmill -version)
  [ "$line" = "pwmill $native_platform version $stamp" ] || problem "installed by apt, pwmill -version: $line"
  echo "apt-get install pwmill: $(dpkg-query -W -f='${Package}:${Architecture} ${Version}' pwmill); $line"
  hashes_verified /usr/bin/pwmill
  dpkg --purge pwmill >/dev/null || problem "dpkg --purge pwmill failed" || return 1
  rm -f "$installed_here"

  # The refusals: each a copy of the repository changed one way, read afresh.
  local cases=("a changed Packages" "an unsigned Release" "a Release signed by another key")
  local case copy index=0 suite
  for case in "${cases[@]}"; do
    index=$((index + 1))
    copy=$mine/repository-$index
    suite=$copy/dists/stable
    cp -a "$repository" "$copy"
    case $case in
    *Packages)
      # One byte of the native package's description, the size unchanged.
      sed -i '0,/^Description: ./s/^\(Description: \)./\1X/' "$suite/main/binary-$(dpkg --print-architecture)/Packages"
      cmp -s "$suite/main/binary-$(dpkg --print-architecture)/Packages" \
        "$repository/dists/stable/main/binary-$(dpkg --print-architecture)/Packages" &&
        problem "the Packages file was not changed" && continue
      ;;
    *unsigned*) rm "$suite/InRelease" "$suite/Release.gpg" ;;
    *key)
      GNUPGHOME=$other_gnupg gpg --batch --yes --quiet --clearsign --output "$suite/InRelease" "$suite/Release" &&
        GNUPGHOME=$other_gnupg gpg --batch --yes --quiet --armor --detach-sign --output "$suite/Release.gpg" "$suite/Release" ||
        problem "gpg could not sign with the other key" || continue
      GNUPGHOME=$other_gnupg gpgconf --kill all
      ;;
    esac
    if output=$(apt_in "$mine/state-$index" "$copy" apt-get update 2>&1); then
      problem "apt-get update takes $case:" "$output"
    fi
    policy=$(apt_in "$mine/state-$index" "$copy" apt-cache policy pwmill)
    ! grep -q "Candidate: $version" <<<"$policy" || problem "with $case, apt still offers pwmill:" "$policy"
    echo "apt-get update refuses $case: $(grep -m 1 -E '^E:' <<<"$output")"
  done
}
