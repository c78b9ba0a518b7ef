# The checksums and the keys, sourced by tests/release/check_release.sh, whose names it uses: the
# throwaway keys both releases are signed with, which every channel's checks use; the two
# releases compared; SHA256SUMS's signature as gpgv and sqv check it; and the release made again
# without keys.
# shellcheck shell=bash disable=SC2154 # its names are check_release.sh's, which sources it

# The keys, made afresh for every run of the checks and removed with the work folder; none is in
# the tree. The release key and another key, each in a GnuPG home of its own; a CA and a
# code-signing certificate it issued, valid from long before any commit's time so that the
# executables can be signed at the commit's time, as a PKCS#12 file with a password and as one
# with an empty password.
keys=$work/keys
release_gnupg=$keys/release
other_gnupg=$keys/other

make_keys() {
  rm -rf "$keys"
  mkdir -p "$keys" && chmod 0700 "$keys" || return 1
  local name
  for name in release other; do
    mkdir -m 0700 "$keys/$name"
    GNUPGHOME=$keys/$name gpg --batch --quiet --passphrase '' \
      --quick-gen-key "pwmill $name test key <$name@pwmill.invalid>" ed25519 sign never 2>/dev/null ||
      problem "gpg could not make the $name key" || return 1
    GNUPGHOME=$keys/$name gpg --batch --with-colons --list-secret-keys |
      awk -F: '$1 == "fpr" {print $10; exit}' >"$keys/$name.fingerprint"
    GNUPGHOME=$keys/$name gpgconf --kill all
  done
  local ca=$keys/ca
  mkdir -p "$ca"
  touch "$ca/index.txt"
  echo 01 >"$ca/serial"
  cat >"$ca/openssl.cnf" <<EOF
[ca]
default_ca = throwaway
[throwaway]
database = $ca/index.txt
new_certs_dir = $ca
serial = $ca/serial
default_md = sha256
policy = any
[any]
commonName = supplied
[authority]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[code_signing]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
  local validity=(-startdate 20000101000000Z -enddate 20991231235959Z)
  openssl req -new -newkey rsa:3072 -nodes -keyout "$ca/ca.key" -subj "/CN=pwmill test CA" \
    -out "$ca/ca.csr" 2>/dev/null &&
    openssl ca -batch -config "$ca/openssl.cnf" -selfsign -keyfile "$ca/ca.key" -in "$ca/ca.csr" \
      -extensions authority "${validity[@]}" -notext -out "$keys/ca.pem" 2>/dev/null &&
    openssl req -new -newkey rsa:3072 -nodes -keyout "$ca/signer.key" \
      -subj "/CN=pwmill test code signing" -out "$ca/signer.csr" 2>/dev/null &&
    openssl ca -batch -config "$ca/openssl.cnf" -cert "$keys/ca.pem" -keyfile "$ca/ca.key" \
      -in "$ca/signer.csr" -extensions code_signing "${validity[@]}" -notext -out "$ca/signer.pem" 2>/dev/null ||
    problem "openssl could not make the CA and the code-signing certificate" || return 1
  openssl rand -hex 16 >"$keys/password"
  openssl pkcs12 -export -inkey "$ca/signer.key" -in "$ca/signer.pem" -certfile "$keys/ca.pem" \
    -passout "file:$keys/password" -out "$keys/signing.p12" &&
    openssl pkcs12 -export -inkey "$ca/signer.key" -in "$ca/signer.pem" -certfile "$keys/ca.pem" \
      -passout pass: -out "$keys/signing-empty-password.p12" ||
    problem "openssl could not make the PKCS#12 files" || return 1
  echo "release key $(cat "$keys/release.fingerprint"), other key $(cat "$keys/other.fingerprint")"
}

# signing_keys [empty]: the environment the release takes its keys from, the PKCS#12 file with a
# password or, with "empty", the one without.
signing_keys() {
  [ -s "$keys/release.fingerprint" ] || problem "no keys: the keys check made none" || return 1
  export GNUPGHOME=$release_gnupg PWMILL_SIGNING_KEY
  PWMILL_SIGNING_KEY=$(cat "$keys/release.fingerprint")
  if [ "${1:-}" = empty ]; then
    export PWMILL_CODE_SIGNING_P12=$keys/signing-empty-password.p12 PWMILL_CODE_SIGNING_PASSWORD=
  else
    export PWMILL_CODE_SIGNING_P12=$keys/signing.p12
    PWMILL_CODE_SIGNING_PASSWORD=$(cat "$keys/password")
    export PWMILL_CODE_SIGNING_PASSWORD
  fi
}
no_signing_keys() {
  unset PWMILL_SIGNING_KEY PWMILL_CODE_SIGNING_P12 PWMILL_CODE_SIGNING_PASSWORD
}

# lines_of PATTERN LOG: how many lines of the log match.
lines_of() { grep -c -- "$1" "$2"; }

# The signed checksums as a user checks them with gpgv or sqv and the key file of the release:
# the release's SHA256SUMS taken, one changed byte or another key's signature refused. The key
# file is the release key's public part, and no file of the release holds a secret key.
signed_checksums() {
  local dist=$first/dist keyring=$first/dist/pwmill-archive-keyring.gpg fingerprint found
  fingerprint=$(cat "$keys/release.fingerprint")
  found=$(gpg --batch --with-colons --show-keys "$keyring" 2>/dev/null | awk -F: '$1 ~ /^(pub|sec|sub|ssb)$/ {kind = $1}
    $1 == "fpr" {print kind, $10}')
  [ "$found" = "pub $fingerprint" ] || problem "pwmill-archive-keyring.gpg holds: $found, expected pub $fingerprint"
  ! gpg --batch --list-packets "$keyring" 2>/dev/null | grep -q 'secret' ||
    problem "pwmill-archive-keyring.gpg holds a secret key"
  local holding
  holding=$(grep -rlaE -- '-----BEGIN (PGP PRIVATE KEY|[A-Z ]*PRIVATE KEY)' "$dist" "$unpacked")
  [ -z "$holding" ] || problem "private keys in the release:" "$holding"

  mkdir -p "$mine/gnupg" && chmod 0700 "$mine/gnupg"
  local first_byte
  first_byte=$(head -c 1 "$dist/SHA256SUMS")
  { [ "$first_byte" = 0 ] && printf 1 || printf 0; } >"$mine/SHA256SUMS.changed"
  tail -c +2 "$dist/SHA256SUMS" >>"$mine/SHA256SUMS.changed"
  GNUPGHOME=$other_gnupg gpg --batch --quiet --armor --detach-sign --output "$mine/SHA256SUMS.other.asc" \
    "$dist/SHA256SUMS" || problem "gpg could not sign with the other key" || return 1
  GNUPGHOME=$other_gnupg gpgconf --kill all
  # case: expected outcome, signature, signed file
  local cases=("taken SHA256SUMS.asc SHA256SUMS as released:$dist/SHA256SUMS.asc:$dist/SHA256SUMS"
    "refused SHA256SUMS with one byte changed:$dist/SHA256SUMS.asc:$mine/SHA256SUMS.changed"
    "refused a signature by another key:$mine/SHA256SUMS.other.asc:$dist/SHA256SUMS")
  local entry outcome what signature file verifier status
  for entry in "${cases[@]}"; do
    IFS=: read -r what signature file <<<"$entry"
    outcome=${what%% *}
    what=${what#* }
    for verifier in gpgv sqv; do
      if [ "$verifier" = gpgv ]; then
        GNUPGHOME=$mine/gnupg gpgv --keyring "$keyring" "$signature" "$file" >"$mine/out" 2>&1
      else
        sqv --keyring "$keyring" "$signature" "$file" >"$mine/out" 2>&1
      fi
      status=$?
      if [ "$outcome" = taken ] && ((status != 0)); then
        problem "$verifier refuses $what:" "$(cat "$mine/out")"
      elif [ "$outcome" = refused ] && ((status == 0)); then
        problem "$verifier takes $what:" "$(cat "$mine/out")"
      else
        echo "$verifier: $outcome $what (status $status)"
      fi
    done
  done

  # The release says once that its key is not the one cmake/ReleaseTargets.cmake names.
  local said
  said=$(lines_of "not the maintainer's key" "$logs/release-a.log")
  ((said == 1)) || problem "the signed release says $said times that its key is not the maintainer's"
}

# The release made again in the second clone, without keys, from the builds it has: it says once
# that it is unsigned, adds nothing signed, and differs from the signed one only in the zips,
# whose executables carry no signature.
unsigned_release() {
  local log=$logs/$step.log said
  mkdir -p "$logs"
  (
    cd "$second" || exit 1
    no_signing_keys
    cmake --build "$release_build" >"$log" 2>&1
  ) || problem "the unsigned release in $second failed; its whole log is $log, which ends:" "$(tail -n 30 "$log")" || return 1
  said=$(lines_of '^pwmill release: unsigned' "$log")
  ((said == 1)) || problem "the unsigned release says $said times that it is unsigned"
  local listed
  listed=$(cd "$second/dist" && find . -printf "%P\n" | grep . | LC_ALL=C sort)
  [ "$listed" = "$(printf '%s\n' "${artifacts[@]}" | LC_ALL=C sort)" ] || problem "the unsigned dist/ holds: $listed"
  diff <(grep -v '\.zip$' "$first/dist/SHA256SUMS") <(grep -v '\.zip$' "$second/dist/SHA256SUMS") ||
    problem "the signed and unsigned releases differ beyond the zips (lines above: < signed, > unsigned)"
  local target folder=$mine/zips
  for target in "${zips[@]}"; do
    unzip -q -o "$second/dist/pwmill-$version-$target.zip" -d "$folder" || problem "cannot unzip the unsigned $target zip"
    ! osslsigncode verify -CAfile "$keys/ca.pem" -in "$folder/pwmill-$version-$target/pwmill.exe" >/dev/null 2>&1 ||
      problem "$target: the unsigned release's pwmill.exe is signed"
  done
  echo "unsigned: $(grep '^pwmill release: unsigned' "$log")"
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

# Every file of the release, the apt repository's too, with its size and SHA-256.
dist_listing() {
  (cd "$first/dist" && find . -type f -printf '%P\n' | LC_ALL=C sort | while read -r artifact; do
    printf '%9d %s %s\n' "$(stat -c %s "$artifact")" "$(sha256sum <"$artifact" | cut -d' ' -f1)" "$artifact"
  done)
}
