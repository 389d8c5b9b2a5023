# Run by CPack on its staging copy of the install tree, before it packs it.
# Debian's layout: the licence as copyright, a changelog, manual pages
# compressed (gzip -9n: no name or time inside, the same bytes every build).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/mapfix)

file(RENAME ${doc}/LICENSE ${doc}/copyright)

function(gzip_into source target)
  execute_process(COMMAND gzip -9n -c ${source} OUTPUT_FILE ${target} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${source} failed: ${status}")
  endif()
  file(CHMOD ${target} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

gzip_into(${CPACK_MAPFIX_DEBIAN_CHANGELOG} ${doc}/changelog.gz)
file(GLOB pages ${root}/share/man/man*/*)
foreach(page IN LISTS pages)
  gzip_into(${page} ${page}.gz)
  file(REMOVE ${page})
endforeach()

file(MAKE_DIRECTORY ${root}/share/lintian/overrides)
file(CHMOD ${root}/share/lintian ${root}/share/lintian/overrides
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                           WORLD_READ WORLD_EXECUTE)
file(COPY_FILE ${CPACK_MAPFIX_DEBIAN_OVERRIDES} ${root}/share/lintian/overrides/mapfix)
file(CHMOD ${root}/share/lintian/overrides/mapfix
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
