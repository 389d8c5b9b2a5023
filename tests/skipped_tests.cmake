# Ends a ctest run with the tests it skipped, one line each with the reason
# the test gave, which ctest keeps only in its log. ctest runs this after the
# tests (CTestCustom.cmake in the build tree):
#   cmake -DLOG_DIR=<build>/Testing/Temporary -P skipped_tests.cmake
# A skip counts when ctest logged it as one: GoogleTest's "[  SKIPPED ]", or
# a script's own line matched by its SKIP_REGULAR_EXPRESSION.

# The list is a courtesy: whatever goes wrong here must not fail the run, so
# the reading happens in a child whose failure is only mentioned.
if(NOT READ)
  execute_process(COMMAND ${CMAKE_COMMAND} -DREAD=1 -DLOG_DIR=${LOG_DIR}
                          -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message("(no list of skipped tests: reading the ctest log failed: ${status})")
  endif()
  return()
endif()

# While the run is ending ctest still writes its log under a temporary name;
# LastTest.log then is the run before.
set(log "${LOG_DIR}/LastTest.log.tmp")
if(NOT EXISTS "${log}")
  set(log "${LOG_DIR}/LastTest.log")
endif()
if(NOT EXISTS "${log}")
  return()
endif()
file(READ "${log}" text)

# One list element a line; the bytes CMake's lists treat specially are held
# aside and given back in what is printed.
string(ASCII 1 semicolon)
string(ASCII 2 open_bracket)
string(ASCII 3 close_bracket)
string(REPLACE ";" "${semicolon}" text "${text}")
string(REPLACE "[" "${open_bracket}" text "${text}")
string(REPLACE "]" "${close_bracket}" text "${text}")
string(REPLACE "\r" "" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(found "")
set(count 0)
set(name "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9]+/[0-9]+ Testing: (.*)$")
    set(name "${CMAKE_MATCH_1}")
    set(in_output FALSE)
    set(in_reason FALSE)
    set(reason "")
    set(last_line "")
    set(skipped FALSE)
  elseif(name STREQUAL "")
    continue()
  elseif(line STREQUAL "Output:")
    set(in_output TRUE)
  elseif(line STREQUAL "<end of output>")
    set(in_output FALSE)
  elseif(in_output)
    # GoogleTest: "file:line: Skipped", the message, then "[  SKIPPED ] name".
    if(line MATCHES "^${open_bracket}  SKIPPED ${close_bracket}")
      set(in_reason FALSE)
    elseif(in_reason)
      string(APPEND reason " ${line}")
    elseif(line MATCHES ": Skipped$")
      set(in_reason TRUE)
      set(reason " ")
    elseif(NOT line MATCHES "^-+$" AND NOT line STREQUAL "")
      set(last_line "${line}")
    endif()
  elseif(line MATCHES "^Skip regular expression found in output")
    set(skipped TRUE)
  elseif(line MATCHES "^\"(.*)\" end time:" AND CMAKE_MATCH_1 STREQUAL name)
    if(skipped)
      if(reason STREQUAL "")
        set(reason "${last_line}")  # a script's own skip line
      endif()
      string(STRIP "${reason}" reason)
      string(REGEX REPLACE "^SKIP: " "" reason "${reason}")
      if(reason STREQUAL "")
        set(reason "(no reason given)")
      endif()
      string(APPEND found "  ${name}: ${reason}\n")
      math(EXPR count "${count} + 1")
    endif()
    set(name "")
  endif()
endforeach()

if(count GREATER 0)
  string(REPLACE "${semicolon}" ";" found "${found}")
  string(REPLACE "${open_bracket}" "[" found "${found}")
  string(REPLACE "${close_bracket}" "]" found "${found}")
  message("\nSkipped (${count}), and why:\n${found}")
endif()
