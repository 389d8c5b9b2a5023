# What a user gets besides the binary, and the Debian package that carries it.
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/man/mapfix.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/mapfix
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mapfix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "mapfix developers")
set(CPACK_PACKAGE_CONTACT "mapfix developers <mapfix@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rewrite map files: ESC becomes a comma, lines end with CR LF")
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
# The binary keeps its symbols so that the raise address in an error line
# can be looked up with addr2line.
set(CPACK_STRIP_FILES OFF)

include(CPack)
