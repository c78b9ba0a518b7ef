# pwmill_memory_outcomes(): the cases of memory_outcomes.txt, of which this is the one reader, in
# PWMILL_MEMORY_OUTCOMES (their names, in the file's order) and PWMILL_MEMORY_OUTCOME_<NAME> (the
# fields after the name: the password's length, the kind of outcome, the command line at exit,
# the arguments). The memory search of the Linux tests and the Windows checks get them from here.
function(pwmill_memory_outcomes)
  set(table "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/memory_outcomes.txt")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${table}")
  file(STRINGS "${table}" lines)
  set(names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(POP_FRONT fields name bytes outcome at_exit)
    # The kind is checked by its users, against the kinds the tests know.
    if(NOT name MATCHES "^[A-Za-z]+$" OR name IN_LIST names OR NOT bytes MATCHES "^[1-9][0-9]*$"
        OR NOT outcome MATCHES "^[a-z]+$" OR NOT at_exit MATCHES "^(blanked|as-given)$")
      message(FATAL_ERROR "${table}: not a case of its own: ${line}")
    endif()
    list(APPEND names ${name})
    set(PWMILL_MEMORY_OUTCOME_${name} ${bytes} ${outcome} ${at_exit} ${fields} PARENT_SCOPE)
  endforeach()
  set(PWMILL_MEMORY_OUTCOMES ${names} PARENT_SCOPE)
endfunction()
