# Included by the top-level CMakeLists.txt before src/ when MAPFIX_FUZZ is on:
# the libraries the fuzz targets link must carry the fuzzer's coverage hooks
# and the same sanitizers, or libFuzzer would steer blind through them.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "MAPFIX_FUZZ needs clang (libFuzzer); configure with "
                      "-DCMAKE_CXX_COMPILER=clang++")
endif()

# Halting on the first report turns every sanitizer finding into a crash
# that libFuzzer records with its input.
set(MAPFIX_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)
add_compile_options(-fsanitize=fuzzer-no-link ${MAPFIX_FUZZ_SANITIZERS} -fno-omit-frame-pointer)
# The mapfix executable itself is linked from instrumented libraries too.
add_link_options(${MAPFIX_FUZZ_SANITIZERS})
