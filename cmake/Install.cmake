# Installation rules: the program and its manual page under the GNU layout. Linux only; Windows
# builds ship pwmill.exe alone. Release packages are made by cmake/Release.cmake.
if(WIN32)
  return()
endif()

include(GNUInstallDirs)

# Directories the install creates get rwxr-xr-x, as install -d gives them, whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS pwmill RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# Installed as written: man reads it plain, and the install layout stays the documented one.
install(FILES "${PROJECT_SOURCE_DIR}/docs/pwmill.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
