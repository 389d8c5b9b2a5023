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

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingWindows.cmake)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingDebian.cmake)
endif()

include(CPack)
