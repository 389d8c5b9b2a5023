# Run by CPack after it has made the Debian package (CPACK_POST_BUILD_SCRIPTS).
# CPack gives the package's ar members (debian-binary, control.tar.*,
# data.tar.*) the mode of the files it packed them from, which follows the
# umask of whoever runs cpack; each becomes 0644, as dpkg-deb writes them.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  file(SIZE ${deb} total)
  set(offset 8)  # after "!<arch>\n"
  while(offset LESS total)
    # name 16, time 12, owner 6, group 6, mode 8, size 10, "`\n"
    file(READ ${deb} header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${size}" size)
    if(NOT header MATCHES "`\n$" OR NOT size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${deb}: no ar member header at ${offset}")
    endif()
    math(EXPR mode_at "${offset} + 40")
    execute_process(COMMAND printf "%s" "100644  "
                    COMMAND dd of=${deb} bs=1 seek=${mode_at} conv=notrunc status=none
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${deb}: could not set the mode of the member at ${offset}")
    endif()
    math(EXPR offset "${offset} + 60 + ${size} + ${size} % 2")
  endwhile()
endforeach()
