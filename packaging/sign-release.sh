#!/usr/bin/env bash
# The release's last step, over the files packaging/make-dist.sh made in DIST: with the
# maintainer's OpenPGP key, a detached signature of SHA256SUMS, the public key, and an apt
# repository of the Debian packages whose Release file that key signs. Without the key, nothing
# is added: the release is unsigned, and says so once. Run by the `dist` target of
# cmake/Release.cmake, from the top of the source tree, as:
#   sign-release.sh DIST
# Environment: PWMILL_SIGNING_KEY (the fingerprint of the key, whose secret part is in the GnuPG
# home, GNUPGHOME or ~/.gnupg), PWMILL_MAINTAINER_KEY (the maintainer's, as
# cmake/ReleaseTargets.cmake names it), PWMILL_CODE_SIGNING_P12 (whether make-dist.sh signed the
# Windows executables), SOURCE_DATE_EPOCH, PWMILL_SUMMARY.
#
# Made in DIST:
#   SHA256SUMS.asc               the signature of SHA256SUMS, for gpgv or sqv
#   pwmill-archive-keyring.gpg   the public key alone, as a binary keyring: gpgv and sqv take it,
#                                and apt from /usr/share/keyrings
#   apt/                         the repository: dists/stable/{InRelease,Release,Release.gpg},
#                                dists/stable/main/binary-<architecture>/Packages per package's
#                                architecture, the packages under pool/
# The repository's files are dated at the release's time; the signatures carry their own.
set -euo pipefail
dist=$1
key=${PWMILL_SIGNING_KEY:-}
maintainer_key=${PWMILL_MAINTAINER_KEY:-}

fail() {
  echo "sign-release: $*" >&2
  exit 1
}

if [ -z "$key" ]; then
  if [ -n "${PWMILL_CODE_SIGNING_P12:-}" ]; then
    echo "pwmill release: unsigned but for the Windows executables: no PWMILL_SIGNING_KEY"
  else
    echo "pwmill release: unsigned: no PWMILL_SIGNING_KEY, no PWMILL_CODE_SIGNING_P12" \
      "(CONTRIBUTING.md, Making a release)"
  fi
  exit 0
fi
[ -n "${PWMILL_CODE_SIGNING_P12:-}" ] ||
  echo "pwmill release: the Windows executables unsigned: no PWMILL_CODE_SIGNING_P12"

# The key as a primary key's whole fingerprint, whose secret part is here: a short ID or a name
# could pick another key.
key=$(tr -d ' ' <<<"$key" | tr a-f A-F)
[[ $key =~ ^[0-9A-F]{40}$ ]] || fail "PWMILL_SIGNING_KEY is no fingerprint of 40 hexadecimal digits: $key"
found=$(gpg --batch --with-colons --list-secret-keys -- "$key" 2>/dev/null |
  awk -F: '$1 == "sec" {primary = 1; next} primary && $1 == "fpr" {print $10; exit}')
[ "$found" = "$key" ] || fail "no secret key $key in ${GNUPGHOME:-~/.gnupg}"
maintainer_key=$(tr -d ' ' <<<"$maintainer_key" | tr a-f A-F)
if [ "$key" != "$maintainer_key" ]; then
  echo "pwmill release: signed with $key, not the maintainer's key" \
    "(cmake/ReleaseTargets.cmake: ${maintainer_key:-none yet})"
fi

# The key's own signature alone on itself, nothing of other keys: the file users trust.
gpg --batch --export --export-options export-minimal "$key" >"$dist/pwmill-archive-keyring.gpg"
[ -s "$dist/pwmill-archive-keyring.gpg" ] || fail "gpg exported nothing of $key"
# sign OUTPUT gpg-options... FILE: signed with that key alone, its subkeys left aside.
sign() {
  local output=$1
  shift
  gpg --batch --yes --no-tty --local-user "$key!" --digest-algo SHA512 --output "$output" "$@"
}
sign "$dist/SHA256SUMS.asc" --armor --detach-sign "$dist/SHA256SUMS"

repository=$dist/apt
rm -rf "$repository"
mkdir -p "$repository/pool/main/p/pwmill"
architectures=()
for package in "$dist"/*.deb; do
  [ -e "$package" ] || continue
  cp "$package" "$repository/pool/main/p/pwmill/"
  architectures+=("$(dpkg-deb -f "$package" Architecture)")
done
((${#architectures[@]})) || fail "no Debian package in $dist for the apt repository"
suite=$repository/dists/stable
for architecture in "${architectures[@]}"; do
  mkdir -p "$suite/main/binary-$architecture"
  (cd "$repository" && apt-ftparchive --arch "$architecture" packages pool/main) \
    >"$suite/main/binary-$architecture/Packages"
done
# apt-ftparchive takes the date from the clock, not SOURCE_DATE_EPOCH, unless told.
date=$(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%a, %d %b %Y %H:%M:%S UTC')
release=APT::FTPArchive::Release
apt-ftparchive -o "$release::Origin=pwmill" -o "$release::Label=pwmill" \
  -o "$release::Suite=stable" -o "$release::Codename=stable" -o "$release::Components=main" \
  -o "$release::Architectures=${architectures[*]}" -o "$release::Description=$PWMILL_SUMMARY" \
  -o "$release::Date=$date" release "$suite" >"$dist/Release.new"
mv "$dist/Release.new" "$suite/Release"
sign "$suite/InRelease" --clearsign "$suite/Release"
sign "$suite/Release.gpg" --armor --detach-sign "$suite/Release"
find "$repository" -type d -exec chmod 0755 {} +
find "$repository" -type f -exec chmod 0644 {} +
find "$repository" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
echo "pwmill release: signed with $key: SHA256SUMS.asc, apt/ for ${architectures[*]}"
