# Cross-compiles for 32-bit x86 Linux (linux/386) with Debian's g++-i686-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(_pwmill_triplet i686-linux-gnu)
set(_pwmill_multiarch i386-linux-gnu)
set(_pwmill_qemu qemu-i386)
include("${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake")
