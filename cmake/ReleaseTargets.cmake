# The targets the release ships, and what it ships of each: the one list of them. Included by
# cmake/Release.cmake, which builds and packs them, and by tests/release, whose checks hold the
# release's files to them; the packer and the checks get them from there, on their command line
# or in their environment. tools/setup-targets.sh reads the names of the targets and the Debian
# architectures of the processors below.
#
# release_target(NAME SHIPS <artefact>...)
#   NAME       <os>-<processor>: the platform <os>/<arch> as the version line shows it, in Go's
#              names (linux-386, linux-arm64, windows-amd64), but for the processors whose names
#              pwmill_processor() gives (linux-armel is linux/arm); the release build's folder
#              and the archive's suffix. Built with the toolchain cmake/toolchains/<NAME>.cmake,
#              or with the build machine's own compiler where there is no such file
#   SHIPS      deb (a Debian package, its program linked dynamically), tar.gz (a static
#              executable), oci (the static executable as an image of the release's OCI image
#              archive), zip (pwmill.exe)
# Derived from the name: the platform, the Debian architecture of a deb, the OCI platform of an
# image and the PE kind of a Windows executable.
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

# pwmill_processor(<word> <arch> <Debian> <OCI>): the processor a Linux target's name ends in,
# where other systems name it otherwise: <arch> as the version line shows it (Go's name), Debian's
# architecture, and OCI's architecture with /<variant> where the processor has variants. A word
# not given here is the same in all three. 32-bit ARM has two: linux-arm is ARMv7 with hardware
# floating point (Debian's armhf), linux-armel ARMv5 with floating point in software (armel).
# One call a line, its words separated by spaces alone: tools/setup-targets.sh reads them too.
function(pwmill_processor word arch debian oci)
  set_property(GLOBAL PROPERTY PWMILL_PROCESSOR_${word} "${arch};${debian};${oci}")
endfunction()
pwmill_processor(386 386 i386 386)
pwmill_processor(arm arm armhf arm/v7)
pwmill_processor(armel arm armel arm/v5)
pwmill_processor(ppc64le ppc64le ppc64el ppc64le)

# pwmill_platform_names(<os>/<arch> <prefix>): the Windows executable's kind as file(1) describes
# it, in <prefix>_PE, for windows/386 and windows/amd64; empty for any other platform.
function(pwmill_platform_names platform prefix)
  set(pe "")
  if(platform STREQUAL "windows/386")
    set(pe "PE32 executable (console) Intel 80386")
  elseif(platform STREQUAL "windows/amd64")
    set(pe "PE32+ executable (console) x86-64")
  endif()
  set(${prefix}_PE "${pe}" PARENT_SCOPE)
endfunction()

function(release_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SHIPS")
  if(arg_UNPARSED_ARGUMENTS OR NOT name MATCHES "^(linux|windows)-([a-z0-9]+)$" OR name IN_LIST PWMILL_RELEASE_TARGETS)
    message(FATAL_ERROR "release_target(${name} ${ARGN}): not a new target linux-<arch> or windows-<arch>")
  endif()
  set(os "${CMAKE_MATCH_1}")
  set(word "${CMAKE_MATCH_2}")
  set(arg_DEBIAN "")
  set(arg_OCI "")
  get_property(names GLOBAL PROPERTY PWMILL_PROCESSOR_${word})
  if(os STREQUAL "linux" AND names)
    list(GET names 0 arch)
    list(GET names 1 arg_DEBIAN)
    list(GET names 2 arg_OCI)
  else()
    set(arch "${word}")
    if(os STREQUAL "linux")
      set(arg_DEBIAN "${word}")
      set(arg_OCI "${word}")
    endif()
  endif()
  set(platform "${os}/${arch}")
  pwmill_platform_names("${platform}" arg)
  set(arg_TOOLCHAIN "")
  if(EXISTS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/toolchains/${name}.cmake")
    set(arg_TOOLCHAIN "${name}.cmake")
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
release_target(linux-386 SHIPS deb tar.gz oci)
release_target(linux-arm64 SHIPS deb tar.gz oci)
release_target(linux-arm SHIPS deb tar.gz oci)
release_target(linux-riscv64 SHIPS deb tar.gz oci)
release_target(linux-s390x SHIPS deb tar.gz oci)
release_target(linux-ppc64le SHIPS deb tar.gz oci)
release_target(linux-armel SHIPS deb tar.gz oci)
release_target(windows-386 SHIPS zip)
release_target(windows-amd64 SHIPS zip)
