# Cross-compiles for 64-bit ARM Linux (linux/arm64) with Debian's g++-aarch64-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(_pwmill_triplet aarch64-linux-gnu)
set(_pwmill_multiarch aarch64-linux-gnu)
set(_pwmill_qemu qemu-aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake")
