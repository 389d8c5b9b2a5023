# Windows: mapfix.exe with a short README of Windows' own, its Windows manual
# as a web page (Windows has no man) and the licence, side by side in mapfix-<version>-win32.zip or
# -win64.zip; unpacked, the folder is ready to run from.
find_program(MAPFIX_MANDOC mandoc REQUIRED)
set(manual_html ${PROJECT_BINARY_DIR}/mapfix.html)
set(windows_page ${PROJECT_BINARY_DIR}/mapfix-windows.1)
add_custom_command(
  OUTPUT ${windows_page}
  COMMAND ${CMAKE_COMMAND} -DLINUX_PAGE=${MAPFIX_MANUAL}
          -DWINDOWS_PART=${PROJECT_SOURCE_DIR}/man/mapfix-windows-part.roff -DOUT=${windows_page}
          -P ${CMAKE_CURRENT_LIST_DIR}/windows_manual.cmake
  DEPENDS ${MAPFIX_MANUAL} ${PROJECT_SOURCE_DIR}/man/mapfix-windows-part.roff
          ${CMAKE_CURRENT_LIST_DIR}/windows_manual.cmake
  COMMENT "Putting the Windows manual together"
  VERBATIM)
add_custom_command(
  OUTPUT ${manual_html}
  COMMAND ${CMAKE_COMMAND} -DMANDOC=${MAPFIX_MANDOC} -DPAGE=${windows_page}
          -DOUT=${manual_html} -P ${CMAKE_CURRENT_LIST_DIR}/manual_html.cmake
  DEPENDS ${windows_page} ${CMAKE_CURRENT_LIST_DIR}/manual_html.cmake
  COMMENT "Rendering the Windows manual as HTML"
  VERBATIM)
add_custom_target(mapfix_manual_html ALL DEPENDS ${manual_html})

# The text files with CR LF line ends, as Windows readers expect them.
set(windows_texts)
foreach(pair docs/windows/README.txt=README.txt LICENSE=LICENSE.txt)
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 from)
  list(GET pair 1 to)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/windows-text/${to}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${from}
            -DOUT=${PROJECT_BINARY_DIR}/windows-text/${to} -P ${CMAKE_CURRENT_LIST_DIR}/crlf_text.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${from} ${CMAKE_CURRENT_LIST_DIR}/crlf_text.cmake
    COMMENT "Writing ${to} with CR LF line ends"
    VERBATIM)
  list(APPEND windows_texts ${PROJECT_BINARY_DIR}/windows-text/${to})
endforeach()
add_custom_target(mapfix_windows_texts ALL DEPENDS ${windows_texts})

install(TARGETS mapfix RUNTIME DESTINATION .)
install(FILES ${windows_texts} ${manual_html} DESTINATION .)

set(CPACK_GENERATOR ZIP)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_SYSTEM_NAME win64)
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
# mapfix-<version>-win32.zip.sha256 beside the zip, in the form sha256sum
# reads; .ci/run joins them into one SHA256SUMS.
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/archive_entries.cmake)
