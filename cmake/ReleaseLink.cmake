# Link settings of the release executables, read by each target's build right after project()
# (see cmake/Release.cmake). Symbols are left out: nobody debugs a release download, and lintian
# wants a packaged program stripped.
add_link_options(-s)
if(WIN32)
  # No link time in the PE header, so that a commit always gives the same pwmill.exe.
  add_link_options(-Wl,--no-insert-timestamp)
elseif(PWMILL_RELEASE_STATIC)
  # One file that runs on any Linux: no loader and no shared library, yet still position
  # independent, so its address is random at every start like the dynamic build's. The hardening
  # set links position-independent executables with -pie, which would undo -static-pie after it
  # on the command line, so the static form takes its place.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=rcrt1.o
                  OUTPUT_VARIABLE _pwmill_static_pie_start OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${_pwmill_static_pie_start}")
    set(CMAKE_CXX_LINK_OPTIONS_PIE -fPIE -static-pie)
    add_link_options(-static-pie)
  else()
    # The target's C library has no start file for a static position-independent executable
    # (Debian 12 builds none for armhf, armel, ppc64el, riscv64 and s390x): a static executable
    # at a fixed address is the one form that runs without a loader. Its stack, heap and mappings
    # are still placed at random.
    set(CMAKE_CXX_LINK_OPTIONS_PIE -static -no-pie)
    add_link_options(-static -no-pie)
  endif()
  # Unused sections left out of the link: a smaller file, and fewer pages for the kernel to map
  # in around each page the program touches, so a smaller resident set.
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections)
elseif(CMAKE_CROSSCOMPILING AND NOT EXISTS "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/libc.so.6")
  # The Debian package's program, where Debian has no packages of the target's libraries here
  # (riscv64; s390x, whose C library in the archive lags the machine's; armel, which the security
  # archive lacks; on Debian 12): it links with the cross compiler's, whose packages name the C
  # library's version but not the C++ runtime's. So the program carries the C++ runtime, and
  # depends on the C library alone, at a version that is known.
  add_link_options(-static-libstdc++ -static-libgcc)
endif()
