# Run by CPack after it has made a zip or a .tar.gz (CPACK_POST_BUILD_SCRIPTS).
# CPack adds the entries in the order the file system lists the staging
# folder, which differs from one checkout to the next; this packs the same
# folder again with the entries in the order of their names. Each entry
# carries the release's time, which the zip format keeps as local time:
# packed in UTC, the bytes do not follow the builder's time zone.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(format zip)
  set(mode cf)
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  set(format gnutar)
  set(mode czf)
else()
  return()
endif()
# The staging folder is the archive's one top folder.
cmake_path(GET CPACK_TEMPORARY_DIRECTORY PARENT_PATH staging)
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE ${staging} ${CPACK_TEMPORARY_DIRECTORY}/*)
list(SORT entries)
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    # From SOURCE_DATE_EPOCH the tool takes every time an entry has: the
    # modification time, and the access and creation times a zip keeps too.
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC SOURCE_DATE_EPOCH=${CPACK_MAPFIX_SOURCE_DATE_EPOCH}
            ${CMAKE_COMMAND} -E tar ${mode} ${archive}.sorted --format=${format} -- ${entries}
    WORKING_DIRECTORY ${staging} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "packing ${archive} in order failed: ${status}")
  endif()
  file(RENAME ${archive}.sorted ${archive})
endforeach()
