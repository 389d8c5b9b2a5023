# Linux: the binary, the manual, the completion and the docs under the
# prefix. The Debian package is built from debian/, the Debian way; cpack
# makes only a plain archive of the same tree.
install(TARGETS mapfix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${MAPFIX_MANUAL} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/mapfix
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR TGZ)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/archive_entries.cmake)
