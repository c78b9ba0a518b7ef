# Read after CMake's own settings for the compiler (CMAKE_USER_MAKE_RULES_OVERRIDE_CXX, set by
# linux-common.cmake): position-independent executables link statically. The hardening set asks
# for position-independent executables, whose -pie would undo -static-pie after it on the command
# line, so the static form takes its place.
set(CMAKE_CXX_LINK_OPTIONS_PIE ${CMAKE_CXX_COMPILE_OPTIONS_PIE} -static-pie)
