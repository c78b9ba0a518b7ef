# Shared by the Linux cross toolchain files, which set CMAKE_SYSTEM_PROCESSOR, _pwmill_triplet
# (the cross compilers' prefix), _pwmill_multiarch (Debian's library folder name) and
# _pwmill_qemu first. Uses Debian's cross compilers, g++-<triplet>.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${_pwmill_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${_pwmill_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${_pwmill_multiarch})

# The cross compiler's own C library and C++ runtime live under /usr/<triplet>; other libraries
# of the target (libcrypt for the tests) come from Debian's multiarch packages in
# /usr/lib/<multiarch>, which "/" with CMAKE_LIBRARY_ARCHITECTURE reaches. Programs run on the
# build machine are the build machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/${_pwmill_triplet} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests run the target's programs through qemu-user. Where the target's
# C library is installed as a multiarch package, its loader is in /lib and qemu needs nothing
# more; otherwise (Debian 12 has none for riscv64) qemu takes the cross compiler's folder as the
# library root, PWMILL_TARGET_LIBRARY_ROOT, which the kernel's binfmt_misc handler does not: the
# program the tests start as a child links statically then (tests/CMakeLists.txt). Never both:
# the loader and the C library must come from the same build.
if(EXISTS "/usr/lib/${_pwmill_multiarch}/libc.so.6")
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${_pwmill_qemu})
else()
  set(PWMILL_TARGET_LIBRARY_ROOT /usr/${_pwmill_triplet})
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${_pwmill_qemu} -L ${PWMILL_TARGET_LIBRARY_ROOT})
endif()
