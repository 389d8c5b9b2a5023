# Fails when a test's name is not short and plain (a parameterised table
# without a name generator shows up as ".../0"; a name with spaces or quotes
# pads every result line and cannot be typed after -R; a byte dump runs to
# hundreds of characters), or when a test has no kind for ctest -L.
#   cmake -DCTEST=<ctest> -P test_listing.cmake   (in <build>/tests)

# Run in the build tree's tests folder, where every test lies: ctest
# rewrites the log of the folder it lists, -N or not, and the run this check
# is part of reads the log at the top of the tree when it ends.
execute_process(COMMAND ${CTEST} -N OUTPUT_VARIABLE listing RESULT_VARIABLE status)
execute_process(COMMAND ${CTEST} -N -LE "^(unit|e2e|packaging|crash|windows)$"
                OUTPUT_VARIABLE unlabelled RESULT_VARIABLE status_labels)
if(NOT status EQUAL 0 OR NOT status_labels EQUAL 0)
  message(FATAL_ERROR "ctest -N failed (${status}, ${status_labels})")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(bad "")
set(count 0)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^ *Test +#[0-9]+: (.*)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  math(EXPR count "${count} + 1")
  string(LENGTH "${name}" length)
  if(NOT name MATCHES "^[-A-Za-z0-9_./]+$" OR name MATCHES "/[0-9]+$" OR length GREATER 150)
    string(APPEND bad "  ${name}\n")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "ctest -N listed no tests")
endif()
if(bad)
  message(FATAL_ERROR "Test names that are not short and plain (give the table a name "
                      "generator, the 4th argument of INSTANTIATE_TEST_SUITE_P):\n${bad}")
endif()

string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*" unlabelled "${unlabelled}")
if(unlabelled)
  string(REPLACE ";" "\n  " unlabelled "${unlabelled}")
  message(FATAL_ERROR "Tests without a kind (set the folder's LABELS directory property "
                      "to unit, e2e, packaging or crash):\n  ${unlabelled}")
endif()
message(STATUS "${count} tests, all with a short plain name and a kind")
