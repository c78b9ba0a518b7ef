# The targets the release ships, and what it ships of each: the one list of them. Included by
# cmake/Release.cmake, which builds and packs them, and by tests/release, whose checks hold the
# release's files to them; the packer and the checks get them from there, on their command line
# or in their environment.
#
# release_target(NAME PLATFORM <os>/<arch> [TOOLCHAIN <file>] SHIPS <artefact>...
#                [DEBIAN <architecture>] [OCI <architecture>])
#   NAME       the release build's folder and the archive's suffix
#   PLATFORM   as the version line shows it
#   TOOLCHAIN  its file in cmake/toolchains; none for the build machine's own compiler
#   SHIPS      deb (a Debian package, its program linked dynamically), tar.gz (a static
#              executable), oci (the static executable as an image of the release's OCI image
#              archive), zip (pwmill.exe)
#   DEBIAN     the package's architecture, with deb
#   OCI        the image's platform architecture, with oci
# read into PWMILL_RELEASE_TARGETS (the names, in this order) and PWMILL_RELEASE_<NAME>_<FIELD>,
# and PWMILL_RELEASE_SHIPS: one word per file made, <name>/<artefact>, with =<architecture> for deb
# and oci (linux-386/deb=i386), in this order.
function(release_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PLATFORM;TOOLCHAIN;DEBIAN;OCI" "SHIPS")
  if(arg_UNPARSED_ARGUMENTS OR NOT name MATCHES "^[a-z0-9][a-z0-9-]*$" OR name IN_LIST PWMILL_RELEASE_TARGETS)
    message(FATAL_ERROR "release_target(${name} ${ARGN}): not a new target")
  endif()
  if(NOT arg_PLATFORM MATCHES "^(linux|windows)/[a-z0-9]+$")
    message(FATAL_ERROR "release target ${name}: '${arg_PLATFORM}' is no <os>/<arch> the release packs")
  endif()
  set(os "${CMAKE_MATCH_1}")
  if(arg_TOOLCHAIN AND NOT EXISTS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/toolchains/${arg_TOOLCHAIN}")
    message(FATAL_ERROR "release target ${name}: no toolchain file cmake/toolchains/${arg_TOOLCHAIN}")
  endif()
  if(NOT arg_SHIPS)
    message(FATAL_ERROR "release target ${name} ships nothing")
  endif()
  set(ships "${PWMILL_RELEASE_SHIPS}")
  foreach(artefact IN LISTS arg_SHIPS)
    if(artefact MATCHES "^(deb|tar[.]gz|oci)$" AND os STREQUAL "linux")
      set(word "${name}/${artefact}")
      if(artefact STREQUAL "deb" OR artefact STREQUAL "oci")
        set(architecture "${arg_DEBIAN}")
        if(artefact STREQUAL "oci")
          set(architecture "${arg_OCI}")
        endif()
        if(NOT architecture MATCHES "^[a-z0-9]+$")
          message(FATAL_ERROR "release target ${name} ships ${artefact}: name its architecture")
        endif()
        string(APPEND word "=${architecture}")
      endif()
    elseif(artefact STREQUAL "zip" AND os STREQUAL "windows")
      set(word "${name}/zip")
    else()
      message(FATAL_ERROR "release target ${name}: no artefact '${artefact}' for ${arg_PLATFORM}: "
        "deb, tar.gz and oci are Linux's, zip Windows'")
    endif()
    list(APPEND ships "${word}")
  endforeach()
  foreach(field PLATFORM TOOLCHAIN SHIPS DEBIAN OCI)
    set(PWMILL_RELEASE_${name}_${field} "${arg_${field}}" PARENT_SCOPE)
  endforeach()
  set(PWMILL_RELEASE_SHIPS "${ships}" PARENT_SCOPE)
  set(PWMILL_RELEASE_TARGETS ${PWMILL_RELEASE_TARGETS} ${name} PARENT_SCOPE)
endfunction()

set(PWMILL_RELEASE_TARGETS "")
set(PWMILL_RELEASE_SHIPS "")
release_target(linux-amd64 PLATFORM linux/amd64
  SHIPS deb tar.gz oci DEBIAN amd64 OCI amd64)
release_target(linux-386 PLATFORM linux/386 TOOLCHAIN linux-386.cmake
  SHIPS deb tar.gz oci DEBIAN i386 OCI 386)
release_target(linux-arm64 PLATFORM linux/arm64 TOOLCHAIN linux-arm64.cmake
  SHIPS deb tar.gz oci DEBIAN arm64 OCI arm64)
release_target(windows-386 PLATFORM windows/386 TOOLCHAIN mingw-w64-i686.cmake SHIPS zip)
release_target(windows-amd64 PLATFORM windows/amd64 TOOLCHAIN mingw-w64-x86_64.cmake SHIPS zip)
