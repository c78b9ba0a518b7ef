# Derives "<os>/<arch>" for the build target, in the lower-case form the version line shows.
pwmill_platform(PWMILL_PLATFORM)
if(PWMILL_PLATFORM_TEXT STREQUAL "")
  set(PWMILL_RESOLVED_PLATFORM_TEXT "${PWMILL_PLATFORM}")
else()
  set(PWMILL_RESOLVED_PLATFORM_TEXT "${PWMILL_PLATFORM_TEXT}")
endif()
message(STATUS "pwmill platform text: ${PWMILL_RESOLVED_PLATFORM_TEXT}")

# A toolchain file of cmake/targets.txt builds the platform, and runs programs with the emulator,
# that its record names: a toolchain file or a record that says otherwise is caught here rather
# than in a version line or a test run under the wrong emulator.
if(CMAKE_TOOLCHAIN_FILE)
  file(REAL_PATH "${CMAKE_TOOLCHAIN_FILE}" _pwmill_toolchain)
  get_filename_component(_pwmill_toolchain_name "${_pwmill_toolchain}" NAME)
  file(REAL_PATH "${PROJECT_SOURCE_DIR}/cmake/toolchains/${_pwmill_toolchain_name}" _pwmill_ours)
  pwmill_target_where(_pwmill_target TOOLCHAIN "${_pwmill_toolchain_name}")
  if(_pwmill_target AND _pwmill_toolchain STREQUAL _pwmill_ours)
    if(NOT PWMILL_PLATFORM STREQUAL PWMILL_TARGET_${_pwmill_target}_PLATFORM)
      message(FATAL_ERROR "${_pwmill_toolchain_name} builds for ${PWMILL_PLATFORM}, but "
        "cmake/targets.txt has it build ${_pwmill_target}, "
        "${PWMILL_TARGET_${_pwmill_target}_PLATFORM}")
    endif()
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 _pwmill_emulator)
      get_filename_component(_pwmill_emulator "${_pwmill_emulator}" NAME)
      if(NOT _pwmill_emulator STREQUAL PWMILL_TARGET_${_pwmill_target}_EMULATOR)
        message(FATAL_ERROR "${_pwmill_toolchain_name} runs programs with ${_pwmill_emulator}, "
          "but cmake/targets.txt names ${PWMILL_TARGET_${_pwmill_target}_EMULATOR} for "
          "${_pwmill_target}")
      endif()
    endif()
  endif()
endif()
