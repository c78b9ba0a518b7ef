# Cross-compiles for 32-bit ARM Linux with floating point in software, ARMv5 and later (linux/arm,
# Debian's armel) with Debian's g++-arm-linux-gnueabi.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(_pwmill_triplet arm-linux-gnueabi)
set(_pwmill_multiarch arm-linux-gnueabi)
set(_pwmill_qemu qemu-arm)
include("${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake")
