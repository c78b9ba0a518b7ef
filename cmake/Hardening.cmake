# The hardening set Debian builds its packages with, for every Linux build of the tool and its
# tests: position-independent executables, stack protector and stack-clash probes, fortified
# C library calls, control-flow protection where the processor has it, and relocations made
# read-only before the program starts (which binds the program's own calls at start-up; the
# shared libraries' calls among themselves still bind lazily: docs/hardening.md says why that is
# harmless).
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(LANGUAGES CXX)

add_compile_options(-fstack-protector-strong)
# The C library fortifies only optimised code, and warns when asked to without optimisation.
add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)

foreach(_pwmill_flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "PWMILL_HAS${_pwmill_flag}" _pwmill_result)
  check_cxx_compiler_flag(${_pwmill_flag} ${_pwmill_result})
  if(${_pwmill_result})
    add_compile_options(${_pwmill_flag})
  endif()
endforeach()

add_link_options(LINKER:-z,relro LINKER:-z,now)
