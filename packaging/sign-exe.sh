#!/usr/bin/env bash
# Signs a Windows executable with Authenticode, as Windows checks it (the Digital Signatures tab,
# Get-AuthenticodeSignature): osslsigncode, with the maintainer's code-signing certificate and its
# private key. Run by packaging/make-dist.sh before an executable goes into its zip, and by the
# release's checks, as:
#   sign-exe.sh IN OUT
# Environment: PWMILL_CODE_SIGNING_P12 (the certificate with its key and the chain up to its CA,
# as a PKCS#12 file), PWMILL_CODE_SIGNING_PASSWORD (the file's password, possibly empty),
# SOURCE_DATE_EPOCH.
#
# The signing time is the release's, not the clock's: an RSA signature over the same bytes at the
# same time is the same, so the same commit signed with the same certificate gives the same zips.
# The certificate must therefore be valid at the commit's time.
set -euo pipefail
in=$1
out=$2
p12=${PWMILL_CODE_SIGNING_P12:?the PKCS#12 file of the code-signing certificate}
password=${PWMILL_CODE_SIGNING_PASSWORD:-}

# The password reaches osslsigncode in a file only root and the caller can read, removed at exit,
# never on its command line, which ps shows to every user (osslsigncode reads a file whole, not
# from a pipe). It reads no password from an empty file, so an empty one is given as such.
if [ -n "$password" ]; then
  folder=$(mktemp -d)
  trap 'rm -rf "$folder"' EXIT
  (umask 077 && printf '%s' "$password" >"$folder/password")
  secret=(-readpass "$folder/password")
else
  secret=(-pass '')
fi
osslsigncode sign -pkcs12 "$p12" "${secret[@]}" -h sha256 -n pwmill -time "$SOURCE_DATE_EPOCH" \
  -in "$in" -out "$out" >/dev/null ||
  {
    echo "sign-exe: osslsigncode could not sign $in with $p12" >&2
    exit 1
  }
