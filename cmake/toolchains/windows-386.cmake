# Cross-compiles for 32-bit Windows with mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(_pwmill_triplet i686-w64-mingw32)
# The binfmt_misc handler its tests need: 32-bit wine is an i386 program.
set(_pwmill_qemu qemu-i386)
include("${CMAKE_CURRENT_LIST_DIR}/windows-common.cmake")

# ctest runs the tests under 32-bit wine, an i386 program, which binfmt_misc starts under
# qemu-i386 (QEMU_RESERVED_VA in the test preset leaves it room); it shares the 64-bit prefix,
# whose syswow64 half it filled in when the prefix was made.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
