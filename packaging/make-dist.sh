#!/usr/bin/env bash
# Packs the release builds into DIST: what each target ships as (a Debian package, a tarball, a
# zip; the images of the targets that ship one, together in one OCI image archive made by
# packaging/make-image.sh) and SHA256SUMS over them. Run by the `dist` target of
# cmake/Release.cmake, from the top of the source tree, as:
#   make-dist.sh RELEASE_BUILD_FOLDER DIST FILE...
# Each FILE is one to make, as cmake/ReleaseTargets.cmake lists them: TARGET/deb=ARCHITECTURE (the
# Debian architecture), TARGET/tar.gz, TARGET/oci=ARCHITECTURE (the image's), TARGET/zip.
# Environment: SOURCE_DATE_EPOCH, PWMILL_VERSION, PWMILL_REVISION, PWMILL_SUMMARY,
# PWMILL_MAINTAINER, PWMILL_CHANGELOG (the Debian changelog with the maintainer filled in), and
# PWMILL_CODE_SIGNING_P12 with PWMILL_CODE_SIGNING_PASSWORD where the executables are signed.
#
# Every archive is built to come out byte for byte the same from the same builds: fixed modes,
# owners and times, entries in a fixed order, gzip without a name or time, zip without extra
# fields and with its DOS times taken in UTC.
set -euo pipefail
builds=$1
dist=$2
shift 2
version=$PWMILL_VERSION
epoch=$SOURCE_DATE_EPOCH

fail() {
  echo "make-dist: $*" >&2
  exit 1
}

changelog_version=$(dpkg-parsechangelog -l "$PWMILL_CHANGELOG" -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "the Debian changelog's latest entry is $changelog_version, the project is $version"

stage=$builds/stage
rm -rf "$stage" "$dist"
mkdir -p "$stage" "$dist"

# place SOURCE MODE DESTINATION: copies a file with the given mode, whatever the umask.
place() {
  mkdir -p "$(dirname "$3")"
  cp "$1" "$3"
  chmod "$2" "$3"
}

# fix_tree FOLDER: folders rwxr-xr-x, and every entry the release time.
fix_tree() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -exec touch --no-dereference --date="@$epoch" {} +
}

# deb TARGET ARCHITECTURE: the package of the target's dynamic build, for that Debian architecture.
deb() {
  # Laid out as dpkg-shlibdeps expects it: debian/control names the package, debian/pwmill holds
  # its files.
  local folder=$stage/$1-deb root=$stage/$1-deb/debian/pwmill architecture=$2 gnu_type depends multiarch cross
  gnu_type=$(dpkg-architecture -a "$architecture" -qDEB_HOST_GNU_TYPE 2>/dev/null)
  place "$builds/$1-deb/pwmill" 0755 "$root/usr/bin/pwmill"
  # What dh_strip leaves out too: the compilers' version strings (.comment) and any bare .note;
  # with the strip of the target's binutils.
  "$gnu_type-strip" --remove-section=.comment --remove-section=.note "$root/usr/bin/pwmill"
  mkdir -p "$root/usr/share/man/man1" "$root/usr/share/doc/pwmill"
  gzip -9n <docs/pwmill.1 >"$root/usr/share/man/man1/pwmill.1.gz"
  # The version has no Debian revision, so it is a native package: its changelog is
  # changelog.gz, not changelog.Debian.gz.
  gzip -9n <"$PWMILL_CHANGELOG" >"$root/usr/share/doc/pwmill/changelog.gz"
  place packaging/debian/copyright 0644 "$root/usr/share/doc/pwmill/copyright"
  # The manual page sends its reader to the README for choosing the cost and checking a line.
  gzip -9n <README.md >"$root/usr/share/doc/pwmill/README.md.gz"
  chmod 0644 "$root/usr/share/man/man1/pwmill.1.gz" "$root/usr/share/doc/pwmill/changelog.gz" \
    "$root/usr/share/doc/pwmill/README.md.gz"

  mkdir -p "$root/DEBIAN"
  printf 'Source: pwmill\n\nPackage: pwmill\nArchitecture: any\n' >"$folder/debian/control"
  # dpkg-shlibdeps takes the architecture from the program's ELF header, and looks its libraries
  # up among the installed packages of that architecture (libc6:i386, ...). Where Debian has no
  # such packages here (riscv64 on Debian 12), the program was linked with the cross compiler's
  # libraries, of the packages <package>-<architecture>-cross that stand for <package>:<architecture>:
  # those are looked up, and the dependencies named as the packages they stand for.
  multiarch=$(dpkg-architecture -a "$architecture" -qDEB_HOST_MULTIARCH 2>/dev/null)
  cross=()
  [ -e "/usr/lib/$multiarch/libc.so.6" ] || cross=("-l/usr/$multiarch/lib")
  depends=$(cd "$folder" && dpkg-shlibdeps "${cross[@]}" -O debian/pwmill/usr/bin/pwmill |
    sed -n 's/^shlibs:Depends=//p')
  ((${#cross[@]} == 0)) || depends=$(sed "s/-$architecture-cross\b//g; s/:$architecture\b//g" <<<"$depends")
  [ -n "$depends" ] || fail "dpkg-shlibdeps found no dependency for a dynamic program"

  cat >"$root/DEBIAN/control" <<EOF
Package: pwmill
Version: $version
Architecture: $architecture
Maintainer: $PWMILL_MAINTAINER
Installed-Size: $(du -sk --apparent-size "$root/usr" | cut -f1)
Depends: $depends
Section: utils
Priority: optional
Description: $PWMILL_SUMMARY
 pwmill hashes the password given on its command line with bcrypt under a
 fresh random salt and prints one \$2a\$ line, ready to paste into a password
 file or a service configuration.
EOF
  (cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$root/DEBIAN/md5sums"
  chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  fix_tree "$root"
  dpkg-deb --root-owner-group -Zxz --build "$root" "$dist/pwmill_${version}_$architecture.deb" >/dev/null
}

# The documents every archive carries: LICENSE, the README and each file of the tree the README
# links to, at the same paths, so that its links lead somewhere inside the archive too.
mapfile -t documents < <({
  echo LICENSE
  echo README.md
  grep -oE '\]\([^):#]+' README.md | cut -c3-
} | LC_ALL=C sort -u)
for document in "${documents[@]}"; do
  [ -f "$document" ] || fail "README.md links to $document, which is no file"
done

# place_documents ROOT: the documents under ROOT.
place_documents() {
  local document
  for document in "${documents[@]}"; do
    place "$document" 0644 "$1/$document"
  done
}

# tarball TARGET: the static executable and the documents.
tarball() {
  local name=pwmill-$version-$1
  local root=$stage/$name
  place "$builds/$1/pwmill" 0755 "$root/pwmill"
  place_documents "$root"
  fix_tree "$root"
  (cd "$stage" && LC_ALL=C tar --create --format=ustar --sort=name --owner=0 --group=0 \
    --numeric-owner --mtime="@$epoch" "$name") | gzip -9n >"$dist/$name.tar.gz"
}

# zipfile TARGET: pwmill.exe, the documents, and the manual page as plain text with CRLF line
# ends, for a system without man. With a code-signing certificate given, pwmill.exe is signed
# first (packaging/sign-exe.sh), so that the zip and its sum are those of the signed executable.
zipfile() {
  local name=pwmill-$version-$1
  local root=$stage/$name
  if [ -n "${PWMILL_CODE_SIGNING_P12:-}" ]; then
    mkdir -p "$root"
    bash packaging/sign-exe.sh "$builds/$1/pwmill.exe" "$root/pwmill.exe" ||
      fail "$1: pwmill.exe could not be signed"
    chmod 0755 "$root/pwmill.exe"
  else
    place "$builds/$1/pwmill.exe" 0755 "$root/pwmill.exe"
  fi
  place_documents "$root"
  bash packaging/manual-text.sh docs/pwmill.1 >"$root/pwmill.txt" || fail "the manual page did not render"
  chmod 0644 "$root/pwmill.txt"
  fix_tree "$root"
  (cd "$stage" && find "$name" -type f | LC_ALL=C sort |
    TZ=UTC zip -X -D -9 -q "$dist/$name.zip" -@)
}

images=()
for file; do
  target=${file%%/*}
  artefact=${file#*/}
  case $artefact in
  deb=?*) deb "$target" "${artefact#deb=}" ;;
  tar.gz) tarball "$target" ;;
  oci=?*) images+=("$target=${artefact#oci=}") ;;
  zip) zipfile "$target" ;;
  *) fail "no such file to make: $file" ;;
  esac
done
if ((${#images[@]})); then
  bash packaging/make-image.sh "$builds" "$stage/image" "$dist/pwmill-$version-oci.tar" "${images[@]}"
fi
sums=$(cd "$dist" && find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort | xargs sha256sum)
echo "$sums" >"$dist/SHA256SUMS"
echo "== $dist"
cat "$dist/SHA256SUMS"
