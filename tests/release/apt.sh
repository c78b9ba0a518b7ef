# The release's apt repository as a user takes it, sourced by tests/release/check_release.sh,
# whose names it uses (and the keys of tests/release/signatures.sh): apt itself, with the release's
# keyring named by signed-by= and a sources list of its own, updates from the repository, names
# the version for each architecture, and installs and runs the native package; and it refuses
# the repository when a Packages file is changed, when Release is unsigned and when another key
# signed it.
# shellcheck shell=bash disable=SC2154 # its names are check_release.sh's, which sources it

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
