# The release, driven by `cmake --workflow --preset release`: this same source tree is built once
# per target, each in its own folder under the release build folder with its own toolchain and
# tests off, and packaging/make-dist.sh packs the results into dist/ at the top of the tree.
# Needs a Debian machine with dpkg-dev, the i686 and aarch64 Linux cross compilers, mingw-w64 and
# zip.
include(ExternalProject)

# The package's maintainer: a role address of the project, never a person.
set(PWMILL_MAINTAINER "pwmill developers <maintainers@pwmill.org>")

# Every file's time and the executables' version stamp come from SOURCE_DATE_EPOCH; without one,
# the commit's own time, so that a release of a commit is the same whenever it is built.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git REQUIRED)
  execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
                  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE _epoch
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
if(NOT _epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: '${_epoch}'")
endif()
message(STATUS "pwmill release ${PROJECT_VERSION}, SOURCE_DATE_EPOCH=${_epoch}")

set(_toolchains "${PROJECT_SOURCE_DIR}/cmake/toolchains")
set(_targets "")
# release_target(NAME [cmake arguments...]): one configured and built copy of the project.
function(release_target name)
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

# The executable of the Debian package is linked dynamically, as Debian wants; the archives carry
# static ones.
release_target(deb)
release_target(linux-amd64 -DPWMILL_RELEASE_STATIC=ON)
release_target(linux-386 -DPWMILL_RELEASE_STATIC=ON "-DCMAKE_TOOLCHAIN_FILE=${_toolchains}/linux-386.cmake")
release_target(linux-arm64 -DPWMILL_RELEASE_STATIC=ON "-DCMAKE_TOOLCHAIN_FILE=${_toolchains}/linux-arm64.cmake")
release_target(windows-386 "-DCMAKE_TOOLCHAIN_FILE=${_toolchains}/mingw-w64-i686.cmake")
release_target(windows-amd64 "-DCMAKE_TOOLCHAIN_FILE=${_toolchains}/mingw-w64-x86_64.cmake")

configure_file(packaging/debian/changelog.in "${PROJECT_BINARY_DIR}/debian/changelog" @ONLY)

add_custom_target(dist ALL
  COMMAND "${CMAKE_COMMAND}" -E env
          "SOURCE_DATE_EPOCH=${_epoch}"
          "PWMILL_VERSION=${PROJECT_VERSION}"
          "PWMILL_SUMMARY=${PROJECT_DESCRIPTION}"
          "PWMILL_MAINTAINER=${PWMILL_MAINTAINER}"
          "PWMILL_CHANGELOG=${PROJECT_BINARY_DIR}/debian/changelog"
          bash "${PROJECT_SOURCE_DIR}/packaging/make-dist.sh"
          "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}/dist"
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
  USES_TERMINAL
  VERBATIM)
add_dependencies(dist ${_targets})
