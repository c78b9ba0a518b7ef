# Cross-compiles for 64-bit little-endian POWER Linux, POWER8 and later (linux/ppc64le, Debian's
# ppc64el) with Debian's g++-powerpc64le-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(_pwmill_triplet powerpc64le-linux-gnu)
set(_pwmill_multiarch powerpc64le-linux-gnu)
set(_pwmill_qemu qemu-ppc64le)
include("${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake")
