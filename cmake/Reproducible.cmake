# Two builds of the same sources give the same bytes, wherever they are
# checked out and whenever they run: the debug information names the
# sources relative to the top of the tree (addr2line prints ./src/...,
# gdb run there finds them) instead of by the checkout's path, and the
# Windows image carries no link time (its checksum followed it).
# The build tree last: the compilers take the last map that matches, and the
# build tree is often inside the sources.
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
                    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>")
if(MINGW)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# One time, the release's, on everything dated: the manual, every archive
# entry.
include(${CMAKE_CURRENT_LIST_DIR}/SourceDate.cmake)
