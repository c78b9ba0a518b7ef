# Cross-compiles for 64-bit Windows with mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_pwmill_triplet x86_64-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/windows-common.cmake")

# ctest runs the tests under 64-bit wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
