# Cross-compiles for 32-bit ARM Linux with hardware floating point (linux/arm, Debian's armhf)
# with Debian's g++-arm-linux-gnueabihf.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(_pwmill_triplet arm-linux-gnueabihf)
set(_pwmill_multiarch arm-linux-gnueabihf)
set(_pwmill_qemu qemu-arm)
include("${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake")
