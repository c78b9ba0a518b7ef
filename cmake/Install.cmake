# Installation and packaging rules: the program and its manual page under the GNU layout, and
# CPack settings for a Debian package and a tarball. Linux only; Windows builds ship pwmill.exe
# alone.
if(WIN32)
  return()
endif()

include(GNUInstallDirs)

# Directories the install creates get rwxr-xr-x, as install -d gives them, whatever the umask; the
# package's folders then do not depend on who built it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS pwmill RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# Installed as written: man reads it plain, and the install layout stays the documented one.
install(FILES "${PROJECT_SOURCE_DIR}/docs/pwmill.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME pwmill)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "pwmill developers <pwmill@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The extended description; CPack puts the summary above it and indents each line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "pwmill hashes the password given on its command line with bcrypt
under a fresh random salt and prints one $2a$ line, ready to paste into a
password file or a service configuration.")
# dpkg-shlibdeps (from dpkg-dev) derives Depends from the libraries the program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
find_program(PWMILL_DPKG dpkg)
if(PWMILL_DPKG)
  execute_process(COMMAND "${PWMILL_DPKG}" --print-architecture
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()

include(CPack)
