# The release, driven by `cmake --workflow --preset release`: this same source tree is built once
# per target, each in its own folder under the release build folder with its own toolchain and
# tests off, packaging/make-dist.sh packs the results into dist/ at the top of the tree, and
# packaging/sign-release.sh signs them where the maintainer's keys are given. The targets and
# what each ships as are those of cmake/ReleaseTargets.cmake. Needs a Debian machine with
# dpkg-dev, zip, groff, umoci, jq, gnupg, apt-utils, osslsigncode and the compilers
# tools/setup-targets.sh installs.
include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/ReleaseTargets.cmake)

find_package(Git REQUIRED)
# Every file's time and the executables' version stamp come from SOURCE_DATE_EPOCH; without one,
# the commit's own time, so that a release of a commit is the same whenever it is built.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
                  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE _epoch
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
if(NOT _epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: '${_epoch}'")
endif()
# The commit, which the container image names as its revision: a release is made of a commit.
execute_process(COMMAND "${GIT_EXECUTABLE}" -c "safe.directory=${PROJECT_SOURCE_DIR}" rev-parse HEAD
                WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE _revision
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "pwmill release ${PROJECT_VERSION} of ${_revision}, SOURCE_DATE_EPOCH=${_epoch}")

set(_toolchains "${PROJECT_SOURCE_DIR}/cmake/toolchains")
set(_targets "")
# release_build(NAME [cmake arguments...]): one configured and built copy of the project.
function(release_build name)
  ExternalProject_Add(${name}
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${PROJECT_BINARY_DIR}/${name}"
    PREFIX "${PROJECT_BINARY_DIR}/ep/${name}"
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DPWMILL_BUILD_TESTS=OFF -DPWMILL_WERROR=ON
               "-DCMAKE_PROJECT_pwmill_INCLUDE=${PROJECT_SOURCE_DIR}/cmake/ReleaseLink.cmake"
               ${ARGN}
    BUILD_COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${_epoch}"
                  "${CMAKE_COMMAND}" --build <BINARY_DIR>
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    # One target at a time: each build already uses every core.
    USES_TERMINAL_CONFIGURE ON
    USES_TERMINAL_BUILD ON)
  set(_targets ${_targets} ${name} PARENT_SCOPE)
endfunction()

# One build per kind of executable. The executable of a Debian package is linked dynamically, as
# Debian wants, in the folder <target>-deb; the tarballs and the container image carry the same
# static one, in <target>; the zips the Windows executable, in <target>.
foreach(_target IN LISTS PWMILL_RELEASE_TARGETS)
  set(_toolchain "")
  if(PWMILL_RELEASE_${_target}_TOOLCHAIN)
    set(_toolchain "-DCMAKE_TOOLCHAIN_FILE=${_toolchains}/${PWMILL_RELEASE_${_target}_TOOLCHAIN}")
  endif()
  set(_artefacts ${PWMILL_RELEASE_${_target}_SHIPS})
  if("deb" IN_LIST _artefacts)
    release_build(${_target}-deb ${_toolchain})
  endif()
  if("tar.gz" IN_LIST _artefacts OR "oci" IN_LIST _artefacts)
    release_build(${_target} -DPWMILL_RELEASE_STATIC=ON ${_toolchain})
  elseif("zip" IN_LIST _artefacts)
    release_build(${_target} ${_toolchain})
  endif()
endforeach()

configure_file(packaging/debian/changelog.in "${PROJECT_BINARY_DIR}/debian/changelog" @ONLY)

add_custom_target(dist ALL
  COMMAND "${CMAKE_COMMAND}" -E env
          "SOURCE_DATE_EPOCH=${_epoch}"
          "PWMILL_VERSION=${PROJECT_VERSION}"
          "PWMILL_REVISION=${_revision}"
          "PWMILL_SUMMARY=${PROJECT_DESCRIPTION}"
          "PWMILL_MAINTAINER=${PWMILL_MAINTAINER}"
          "PWMILL_CHANGELOG=${PROJECT_BINARY_DIR}/debian/changelog"
          bash "${PROJECT_SOURCE_DIR}/packaging/make-dist.sh"
          "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}/dist" ${PWMILL_RELEASE_SHIPS}
  # Last, over the files made: the signatures and the apt repository, with the keys the
  # environment names (PWMILL_SIGNING_KEY, PWMILL_CODE_SIGNING_P12), or the word that there are
  # none.
  COMMAND "${CMAKE_COMMAND}" -E env
          "SOURCE_DATE_EPOCH=${_epoch}"
          "PWMILL_SUMMARY=${PROJECT_DESCRIPTION}"
          "PWMILL_MAINTAINER_KEY=${PWMILL_MAINTAINER_KEY}"
          bash "${PROJECT_SOURCE_DIR}/packaging/sign-release.sh" "${PROJECT_SOURCE_DIR}/dist"
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
  USES_TERMINAL
  VERBATIM)
add_dependencies(dist ${_targets})
