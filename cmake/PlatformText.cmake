# "<os>/<arch>" of what this build compiles for, in the lower-case form the version line shows:
# amd64, 386, arm64, arm, else the processor's name in lower case. A 64-bit x86 processor running
# 32-bit code is 386.
string(TOLOWER "${CMAKE_SYSTEM_NAME}" _pwmill_os)
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _pwmill_cpu)
if(_pwmill_cpu MATCHES "^(x86_64|amd64|x64)$" AND NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_pwmill_arch amd64)
elseif(_pwmill_cpu MATCHES "^(i[3-6]86|x86|x86_64|amd64|x64)$")
  set(_pwmill_arch 386)
elseif(_pwmill_cpu MATCHES "^(aarch64|arm64)")
  set(_pwmill_arch arm64)
elseif(_pwmill_cpu MATCHES "^arm")
  set(_pwmill_arch arm)
else()
  set(_pwmill_arch "${_pwmill_cpu}")
endif()
set(PWMILL_PLATFORM "${_pwmill_os}/${_pwmill_arch}")

if("${PWMILL_PLATFORM_TEXT}" STREQUAL "")
  set(PWMILL_RESOLVED_PLATFORM_TEXT "${PWMILL_PLATFORM}")
else()
  set(PWMILL_RESOLVED_PLATFORM_TEXT "${PWMILL_PLATFORM_TEXT}")
endif()
message(STATUS "pwmill platform text: ${PWMILL_RESOLVED_PLATFORM_TEXT}")
