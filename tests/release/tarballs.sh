# The tarballs and their static executables, sourced by tests/release/check_release.sh, whose
# names it uses: the archives' entries, each executable's version line and hashes, its ELF
# headers, amd64's run in an empty root, its peak memory and the memory it leaves at exit.
# shellcheck shell=bash disable=SC2154 # its names are check_release.sh's, which sources it

# Fixed owners, modes, times and order: what makes the archives reproducible at all. Each holds
# its executable and exactly the documents its README names, as in the source, so that every link
# of the README leads to a file inside the archive.
tarball_archives() {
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

# The ci build's memory search at exit (tests/hardening), pointed at the static amd64 executable.
memory_at_exit() {
  build_ci pwmill_memory_residue_tests || problem "cannot build pwmill_memory_residue_tests" || return 1
  bash tests/checks/memory_at_exit.sh "$unpacked/pwmill-$version-linux-amd64/pwmill" \
    "$ci_build/tests/hardening/pwmill_memory_residue_tests"
  exit
}
