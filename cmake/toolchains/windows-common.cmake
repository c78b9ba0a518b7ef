# Shared by the Windows toolchain files, which set CMAKE_SYSTEM_PROCESSOR and _pwmill_triplet
# first. Uses mingw-w64; the "posix" thread model is the one std::thread needs. Everything is
# linked in statically, so pwmill.exe needs no DLL beyond those Windows ships.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${_pwmill_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_pwmill_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_pwmill_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_pwmill_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
