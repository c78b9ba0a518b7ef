# Cross-compiles for IBM Z Linux (linux/s390x, big-endian) with Debian's g++-s390x-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(_pwmill_triplet s390x-linux-gnu)
set(_pwmill_multiarch s390x-linux-gnu)
set(_pwmill_qemu qemu-s390x)
include("${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake")
