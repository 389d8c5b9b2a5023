# The naive models that the code is held against, shared by the fuzz targets
# and the tests, so that both judge the code by the same rules. Included by
# the top-level CMakeLists.txt, after the fuzzer's instrumentation if any.
add_library(mapfix_fuzz_models STATIC
  ${CMAKE_CURRENT_LIST_DIR}/option_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line_model.cpp
)
target_include_directories(mapfix_fuzz_models PUBLIC ${CMAKE_CURRENT_LIST_DIR})
