# Linux: the binary, the manual, the completion and the docs under the
# prefix, and the same files in a Debian package.
install(TARGETS mapfix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${MAPFIX_MANUAL} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/mapfix
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_DESCRIPTION "\
mapfix rewrites one map file in place. Every ESC byte becomes a comma and
every line, the last one included, ends with CR LF; lines may end with CR LF,
a lone CR or a lone LF before. The file is replaced atomically and keeps its
mode, owner, links and attributes; a failed run leaves the old content.")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the binary (dpkg-shlibdeps), never from a typed list.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian's own naming: mapfix_<version>_<arch>.deb.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# What Debian's policy asks of the package beyond the install tree: the
# licence as copyright, a changelog, the manual compressed, and the reason
# the binary keeps its symbols. Done on CPack's staging copy only; a plain
# install keeps the files as they are.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
               ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
set(CPACK_MAPFIX_DEBIAN_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog)
set(CPACK_MAPFIX_DEBIAN_OVERRIDES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/staging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/ar_modes.cmake)
