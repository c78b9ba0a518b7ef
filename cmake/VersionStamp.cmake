# Run at build time (cmake -P) to write the build-info source, so the stamp follows the checkout
# without a reconfigure. The file is rewritten only when its text changes: with an override or
# SOURCE_DATE_EPOCH an unchanged tree relinks nothing; otherwise each build gets its own time.
# Inputs: SOURCE_DIR, OUTPUT, PLATFORM_TEXT, VERSION_OVERRIDE.
if(NOT VERSION_OVERRIDE STREQUAL "")
  set(_version "${VERSION_OVERRIDE}")
else()
  set(_revision "0000000")
  find_package(Git QUIET)
  if(GIT_FOUND)
    # Only the project's own checkout counts, not one that merely encloses an unpacked tarball.
    # Named safe, so that git reads it whoever owns it (a checkout built by another user);
    # an enclosing repository is not named, so it stays refused.
    file(REAL_PATH "${SOURCE_DIR}" _source)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -c "safe.directory=${_source}"
                            rev-parse --show-toplevel --short=7 HEAD
                    WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE _out RESULT_VARIABLE _rc
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_rc EQUAL 0)
      string(REPLACE "\n" ";" _lines "${_out}")
      list(GET _lines 0 _top)
      list(GET _lines 1 _short)
      file(REAL_PATH "${_top}" _top)
      if(_top STREQUAL _source AND _short MATCHES "^[0-9a-f]+$")
        string(SUBSTRING "${_short}" 0 7 _revision)
      endif()
    endif()
  endif()
  # string(TIMESTAMP) honours SOURCE_DATE_EPOCH by itself.
  string(TIMESTAMP _stamp "%Y%m%d.%H%M%S" UTC)
  set(_version "${_revision}.${_stamp}")
endif()

set(_content "// Generated at build time; do not edit.
#include \"build_info.hpp\"

namespace pwmill {

std::string_view platform_text() { return \"${PLATFORM_TEXT}\"; }
std::string_view version_text() { return \"${_version}\"; }

} // namespace pwmill
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" _old_content)
  if(_old_content STREQUAL _content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${_content}")
