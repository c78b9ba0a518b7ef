# The zips and their Windows executables, sourced by tests/release/check_release.sh, whose names
# it uses (and the keys of tests/release/checksums.sh): the zips' entries, each executable's
# headers, and its Authenticode signature as osslsigncode checks it.
# shellcheck shell=bash disable=SC2154 # its names are check_release.sh's, which sources it

# The zips held to what tarball_archives holds the tarballs to, with the manual page as text too.
zip_archives() {
  local minute target entry listing expected documents document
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

# The executables as Windows checks them, with osslsigncode: signed by the certificate the CA
# issued, and refused with one byte changed. Both releases signed them, one from a PKCS#12 file
# with a password and one from a file without, at the commit's time: same-release holds the zips
# to the same bytes.
authenticode() {
  local target program changed size output
  for target in "${zips[@]}"; do
    program=$unpacked/pwmill-$version-$target/pwmill.exe
    output=$(osslsigncode verify -CAfile "$keys/ca.pem" -in "$program" 2>&1) ||
      problem "$target: osslsigncode does not take pwmill.exe:" "$output" || continue
    grep -q 'Subject: .*CN *= *pwmill test code signing' <<<"$output" ||
      problem "$target: pwmill.exe is signed by another:" "$(grep 'Subject:' <<<"$output")"
    echo "$target: osslsigncode verify takes pwmill.exe, signed at $(sed -n "s/^[[:space:]]*Signing time: //p" <<<"$output" | head -n 1)"
    # One byte in the middle of the code changed: the hash the signature covers no longer holds.
    changed=$mine/$target.exe
    cp "$program" "$changed"
    size=$(stat -c %s "$program")
    printf '\x90' | dd of="$changed" bs=1 seek=$((size / 3)) conv=notrunc status=none
    cmp -s "$program" "$changed" && printf '\xcc' | dd of="$changed" bs=1 seek=$((size / 3)) conv=notrunc status=none
    if osslsigncode verify -CAfile "$keys/ca.pem" -in "$changed" >/dev/null 2>&1; then
      problem "$target: osslsigncode takes pwmill.exe with one byte changed"
    else
      echo "$target: osslsigncode verify refuses it with one byte changed"
    fi
  done
}
