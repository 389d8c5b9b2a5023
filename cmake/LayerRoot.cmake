# mapfix_layer_root(target path...): gives the target an include root of its
# own, a folder of the build tree that shows only the given paths of src/,
# each at its own place. A target sees the headers of its own layer and of
# those it links, so that a header of a layer above is simply not found: the
# wrong include fails to compile, and no one has src/ on the path. The root
# ends in /src so that clang-tidy's header filter still takes these headers.
function(mapfix_layer_root target)
  set(root ${CMAKE_BINARY_DIR}/layers/${target}/src)
  foreach(path IN LISTS ARGN)
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL INTERFACE_LIBRARY)
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${root}>)
  else()
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
  endif()
endfunction()
