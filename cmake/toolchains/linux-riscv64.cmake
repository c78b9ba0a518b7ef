# Cross-compiles for 64-bit RISC-V Linux (linux/riscv64) with Debian's g++-riscv64-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(_pwmill_triplet riscv64-linux-gnu)
set(_pwmill_multiarch riscv64-linux-gnu)
set(_pwmill_qemu qemu-riscv64)
include("${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake")
