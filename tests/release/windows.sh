# The zips and their Windows executables, sourced by tests/release/check_release.sh, whose names
# it uses (and the keys of tests/release/checksums.sh): the zips' entries, each executable's
# headers, and its Authenticode signature as osslsigncode checks it; the signed executables run
# through the Windows presets' end-to-end table under wine.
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

# The signed executables through the Windows presets' end-to-end table under wine, as those
# presets run it (tests/windows/wine_check.sh): the signature changes nothing a run does. Each
# table's runner is built by the target's own preset, whose name is the target's, and its judges
# by the ci preset, in this checkout; wine runs in a prefix of the work folder, with the
# environment the presets' tests give it.
signed_table() {
  local target folder copies
  build_ci pwmill_check_runs && build_ci pwmill_exit_status || problem "cannot build the table's judges" || return 1
  export WINEPREFIX=$work/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
    QEMU_RESERVED_VA=0xc0000000 DISPLAY='' WAYLAND_DISPLAY=''
  if [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
    /usr/lib/wine/wine64 wineboot -i </dev/null >"$mine/wineboot.log" 2>&1 && /usr/lib/wine/wineserver64 -w ||
      problem "wineboot could not make a prefix:" "$(tail -n 20 "$mine/wineboot.log")" || return 1
  fi
  for target in "${zips[@]}"; do
    { [ -e "$PWMILL_RELEASE_BUILDS/$target/build.ninja" ] || cmake --preset "$target" >/dev/null; } &&
      cmake --build --preset "$target" --target pwmill_run_cases >"$mine/$target-build.log" 2>&1 ||
      problem "$target: cannot build pwmill_run_cases:" "$(tail -n 20 "$mine/$target-build.log")" || continue
    folder=$mine/$target
    mkdir -p "$folder"
    cp "$unpacked/pwmill-$version-$target/pwmill.exe" "$PWMILL_RELEASE_BUILDS/$target/pwmill_run_cases.exe" "$folder/"
    # A 32-bit process holds its command line twice (wine_check.sh).
    copies=2
    [[ ${pe_kind[$target]} != PE32+* ]] || copies=1
    PWMILL_WINDOWS_PLATFORM=${target_platform[$target]} PWMILL_WINDOWS_PE_KIND=${pe_kind[$target]} \
      PWMILL_WINDOWS_EXIT_STATUS=$repository/$ci_build/tests/cases/pwmill_exit_status \
      bash tests/windows/wine_check.sh table "$repository" "$folder" "$folder" \
      "$repository/$ci_build/tests/windows" "$mine/$target-table" "$copies" ||
      problem "$target: the signed pwmill.exe fails cases of the table (above)"
  done
  # The prefix's server stops with the check; none left running is no failure.
  /usr/lib/wine/wineserver64 -k 2>/dev/null || true
}
