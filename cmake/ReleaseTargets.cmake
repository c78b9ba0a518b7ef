# The targets the release ships, and what it ships of each: the one list of them. Included by
# cmake/Release.cmake, which builds and packs them, and by tests/release, whose checks hold the
# release's files to them; the packer and the checks get them from there, on their command line
# or in their environment.
#
# release_target(NAME [TOOLCHAIN <file>] SHIPS <artefact>...)
#   NAME       <os>-<arch>, the platform <os>/<arch> as the version line shows it (Go's names:
#              linux-386, linux-arm, windows-amd64); the release build's folder and the archive's
#              suffix
#   TOOLCHAIN  its file in cmake/toolchains; none for the build machine's own compiler
#   SHIPS      deb (a Debian package, its program linked dynamically), tar.gz (a static
#              executable), oci (the static executable as an image of the release's OCI image
#              archive), zip (pwmill.exe)
# Derived from the platform: the Debian architecture of a deb, the OCI platform of an image and
# the PE kind of a Windows executable (see pwmill_platform_names).
# Read into PWMILL_RELEASE_TARGETS (the names, in this order) and PWMILL_RELEASE_<NAME>_<FIELD>
# (PLATFORM, TOOLCHAIN, SHIPS, DEBIAN, OCI, PE), and PWMILL_RELEASE_SHIPS: one word per file made,
# <name>/<artefact>, with =<Debian architecture> for deb and =<OCI architecture>[/<variant>] for
# oci (linux-386/deb=i386, linux-arm/oci=arm/v7), in this order.

# The package's maintainer: a role address of the project, never a person.
set(PWMILL_MAINTAINER "pwmill developers <maintainers@pwmill.org>")
# The fingerprint of the maintainer's OpenPGP key, which signs the releases; the pages quote it
# from here. None yet: the maintainer has made no key. Until one is written here, a release
# signed with whatever key PWMILL_SIGNING_KEY names says that it is not the maintainer's.
set(PWMILL_MAINTAINER_KEY "")

# pwmill_platform_names(<os>/<arch> <prefix>): the names other systems give the platform, in
# <prefix>_DEBIAN (Linux: the Debian architecture), <prefix>_OCI (Linux: the OCI image's
# architecture, and /<variant> where the processor has variants) and <prefix>_PE (Windows: the
# executable's kind as file(1) describes it). Debian and OCI name processors as Go does, but for
# 32-bit x86 (Debian's i386) and 32-bit ARM: the release builds ARMv7 with hardware floating
# point, which is Debian's armhf and OCI's arm with the variant v7.
function(pwmill_platform_names platform prefix)
  string(REGEX MATCH "^([a-z]+)/([a-z0-9]+)$" _ "${platform}")
  set(os "${CMAKE_MATCH_1}")
  set(arch "${CMAKE_MATCH_2}")
  set(debian "")
  set(oci "")
  set(pe "")
  if(os STREQUAL "linux")
    set(debian "${arch}")
    set(oci "${arch}")
    if(arch STREQUAL "386")
      set(debian i386)
    elseif(arch STREQUAL "arm")
      set(debian armhf)
      set(oci arm/v7)
    endif()
  elseif(platform STREQUAL "windows/386")
    set(pe "PE32 executable (console) Intel 80386")
  elseif(platform STREQUAL "windows/amd64")
    set(pe "PE32+ executable (console) x86-64")
  endif()
  set(${prefix}_DEBIAN "${debian}" PARENT_SCOPE)
  set(${prefix}_OCI "${oci}" PARENT_SCOPE)
  set(${prefix}_PE "${pe}" PARENT_SCOPE)
endfunction()

function(release_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TOOLCHAIN" "SHIPS")
  if(arg_UNPARSED_ARGUMENTS OR NOT name MATCHES "^(linux|windows)-([a-z0-9]+)$" OR name IN_LIST PWMILL_RELEASE_TARGETS)
    message(FATAL_ERROR "release_target(${name} ${ARGN}): not a new target linux-<arch> or windows-<arch>")
  endif()
  set(os "${CMAKE_MATCH_1}")
  set(platform "${os}/${CMAKE_MATCH_2}")
  pwmill_platform_names("${platform}" arg)
  if(arg_TOOLCHAIN AND NOT EXISTS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/toolchains/${arg_TOOLCHAIN}")
    message(FATAL_ERROR "release target ${name}: no toolchain file cmake/toolchains/${arg_TOOLCHAIN}")
  endif()
  if(NOT arg_SHIPS)
    message(FATAL_ERROR "release target ${name} ships nothing")
  endif()
  set(ships "${PWMILL_RELEASE_SHIPS}")
  foreach(artefact IN LISTS arg_SHIPS)
    if(artefact STREQUAL "deb" AND os STREQUAL "linux")
      set(word "${name}/deb=${arg_DEBIAN}")
    elseif(artefact STREQUAL "oci" AND os STREQUAL "linux")
      set(word "${name}/oci=${arg_OCI}")
    elseif(artefact STREQUAL "tar.gz" AND os STREQUAL "linux")
      set(word "${name}/tar.gz")
    elseif(artefact STREQUAL "zip" AND os STREQUAL "windows" AND arg_PE)
      set(word "${name}/zip")
    else()
      message(FATAL_ERROR "release target ${name}: no artefact '${artefact}' for ${platform}: "
        "deb, tar.gz and oci are Linux's, zip that of Windows on 386 and amd64")
    endif()
    list(APPEND ships "${word}")
  endforeach()
  set(arg_PLATFORM "${platform}")
  foreach(field PLATFORM TOOLCHAIN SHIPS DEBIAN OCI PE)
    set(PWMILL_RELEASE_${name}_${field} "${arg_${field}}" PARENT_SCOPE)
  endforeach()
  set(PWMILL_RELEASE_SHIPS "${ships}" PARENT_SCOPE)
  set(PWMILL_RELEASE_TARGETS ${PWMILL_RELEASE_TARGETS} ${name} PARENT_SCOPE)
endfunction()

set(PWMILL_RELEASE_TARGETS "")
set(PWMILL_RELEASE_SHIPS "")
release_target(linux-amd64 SHIPS deb tar.gz oci)
release_target(linux-386 TOOLCHAIN linux-386.cmake SHIPS deb tar.gz oci)
release_target(linux-arm64 TOOLCHAIN linux-arm64.cmake SHIPS deb tar.gz oci)
release_target(linux-arm TOOLCHAIN linux-arm.cmake SHIPS deb tar.gz oci)
release_target(linux-riscv64 TOOLCHAIN linux-riscv64.cmake SHIPS deb tar.gz oci)
release_target(linux-s390x TOOLCHAIN linux-s390x.cmake SHIPS deb tar.gz oci)
release_target(windows-386 TOOLCHAIN mingw-w64-i686.cmake SHIPS zip)
release_target(windows-amd64 TOOLCHAIN mingw-w64-x86_64.cmake SHIPS zip)
