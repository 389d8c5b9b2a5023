# Windows: mapfix.exe with its README, its manual as a web page (Windows has
# no man) and the licence, side by side in mapfix-<version>-win32.zip or
# -win64.zip; unpacked, the folder is ready to run from.
find_program(MAPFIX_MANDOC mandoc REQUIRED)
set(manual_html ${PROJECT_BINARY_DIR}/mapfix.html)
add_custom_command(
  OUTPUT ${manual_html}
  COMMAND ${CMAKE_COMMAND} -DMANDOC=${MAPFIX_MANDOC} -DPAGE=${PROJECT_SOURCE_DIR}/man/mapfix.1
          -DOUT=${manual_html} -P ${CMAKE_CURRENT_LIST_DIR}/manual_html.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/man/mapfix.1 ${CMAKE_CURRENT_LIST_DIR}/manual_html.cmake
  COMMENT "Rendering the manual as HTML"
  VERBATIM)
add_custom_target(mapfix_manual_html ALL DEPENDS ${manual_html})

install(TARGETS mapfix RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${manual_html} DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_GENERATOR ZIP)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_SYSTEM_NAME win64)
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
