# What a user gets besides the binary: on Linux the usual tree (the Debian
# package comes from debian/), on Windows one folder in a zip file.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME mapfix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "mapfix developers")
set(CPACK_PACKAGE_CONTACT "mapfix developers <mapfix@mapfix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rewrite map files: ESC becomes a comma, lines end with CR LF")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The binary keeps its symbols so that the raise address in an error line
# can be looked up with addr2line.
set(CPACK_STRIP_FILES OFF)
# Folders made by the install get a mode of their own, not one that follows
# the umask of whoever packs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                               GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The manual as both packages ship it: man/mapfix.1 with the release's date
# (MAPFIX_SOURCE_DATE) and version on its title line.
set(MAPFIX_MANUAL ${PROJECT_BINARY_DIR}/man/mapfix.1)
add_custom_command(
  OUTPUT ${MAPFIX_MANUAL}
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/man/mapfix.1 -DOUT=${MAPFIX_MANUAL}
          -DDATE=${MAPFIX_SOURCE_DATE} -DVERSION=${PROJECT_VERSION}
          -P ${CMAKE_CURRENT_LIST_DIR}/man_page.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/man/mapfix.1 ${CMAKE_CURRENT_LIST_DIR}/man_page.cmake
  COMMENT "Dating the manual"
  VERBATIM)
add_custom_target(mapfix_manual ALL DEPENDS ${MAPFIX_MANUAL})

# Every archive entry carries the release's time, not the build's: CPack
# takes it from the environment, which this sets as it starts. The time of
# the configure wins over one set for cpack alone, so that the manual's date
# and the archive's agree.
set(CPACK_MAPFIX_SOURCE_DATE_EPOCH ${MAPFIX_SOURCE_DATE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_source_date.cmake)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingWindows.cmake)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingDebian.cmake)
endif()

include(CPack)
