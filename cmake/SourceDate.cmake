# The one time that everything dated in a release carries (the manual's
# date, every archive entry), so that two builds of the same sources give
# the same bytes whenever they run. Sets MAPFIX_SOURCE_DATE_EPOCH (seconds)
# and MAPFIX_SOURCE_DATE (YYYY-MM-DD, UTC), taken from the first of:
#  - SOURCE_DATE_EPOCH in the environment, as a distribution's build sets it
#    (set but empty counts as unset);
#  - the last commit, where the sources are a git work tree of their own;
#  - cmake/source-date-epoch, which git archive fills in with that commit's
#    time (export-subst in .gitattributes), for a tarball made from git;
#  - the date on man/mapfix.1's title line, midnight UTC, for a copy of the
#    sources that has neither.

set(source_date_file ${PROJECT_SOURCE_DIR}/cmake/source-date-epoch)
set(MAPFIX_SOURCE_DATE_EPOCH "")
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(MAPFIX_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(source_date_from "SOURCE_DATE_EPOCH")
  if(NOT MAPFIX_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: '${MAPFIX_SOURCE_DATE_EPOCH}'")
  endif()
endif()

if(MAPFIX_SOURCE_DATE_EPOCH STREQUAL "")
  find_package(Git QUIET)
endif()
if(MAPFIX_SOURCE_DATE_EPOCH STREQUAL "" AND GIT_FOUND)
  # Only a repository whose top is these sources: a tarball unpacked inside
  # some other work tree must not take that tree's last commit.
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  file(REAL_PATH "${PROJECT_SOURCE_DIR}" here)
  if(status EQUAL 0)
    file(REAL_PATH "${top}" top)
  endif()
  if(status EQUAL 0 AND top STREQUAL here)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(MAPFIX_SOURCE_DATE_EPOCH ${commit_time})
      set(source_date_from "the last commit")
      # A new commit or checkout moves the time: configure again then.
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse
                              --path-format=absolute --git-path HEAD --git-path logs/HEAD
                      OUTPUT_VARIABLE git_paths OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      string(REPLACE "\n" ";" git_paths "${git_paths}")
      foreach(path IN LISTS git_paths)
        if(EXISTS ${path})
          set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                       ${path})
        endif()
      endforeach()
    endif()
  endif()
endif()

if(MAPFIX_SOURCE_DATE_EPOCH STREQUAL "" AND EXISTS ${source_date_file})
  file(STRINGS ${source_date_file} archived LIMIT_COUNT 1)
  if(archived MATCHES "^[0-9]+$")
    set(MAPFIX_SOURCE_DATE_EPOCH ${archived})
    set(source_date_from "cmake/source-date-epoch")
  endif()
endif()

if(MAPFIX_SOURCE_DATE_EPOCH STREQUAL "")
  file(STRINGS ${PROJECT_SOURCE_DIR}/man/mapfix.1 title LIMIT_COUNT 1)
  if(NOT title MATCHES "^\\.TH MAPFIX 1 ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9]) ")
    message(FATAL_ERROR "man/mapfix.1 has no date on its title line: '${title}'")
  endif()
  # Leading zeros off: the digits are read as numbers below.
  math(EXPR y "1${CMAKE_MATCH_1} - 10000")
  math(EXPR m "1${CMAKE_MATCH_2} - 100")
  math(EXPR d "1${CMAKE_MATCH_3} - 100")
  # Days since 1970 from the civil date, the year counted from March
  # (Howard Hinnant's days_from_civil).
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR m "${m} + 9")
  else()
    math(EXPR m "${m} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR doy "(153 * ${m} + 2) / 5 + ${d} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR MAPFIX_SOURCE_DATE_EPOCH "(${era} * 146097 + ${doe} - 719468) * 86400")
  set(source_date_from "the date of man/mapfix.1")
endif()

# string(TIMESTAMP) reads the time from the environment; what the caller
# had there is put back.
set(had_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${MAPFIX_SOURCE_DATE_EPOCH})
string(TIMESTAMP MAPFIX_SOURCE_DATE "%Y-%m-%d" UTC)
if(source_date_from STREQUAL "SOURCE_DATE_EPOCH")
  set(ENV{SOURCE_DATE_EPOCH} "${had_epoch}")
else()
  unset(ENV{SOURCE_DATE_EPOCH})
endif()
message(STATUS "Release date: ${MAPFIX_SOURCE_DATE} (${MAPFIX_SOURCE_DATE_EPOCH}, from ${source_date_from})")
