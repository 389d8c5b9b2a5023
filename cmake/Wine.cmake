# Runs the Windows test programs under wine (cmake/wine-run.sh), each build
# tree in a wine prefix of its own: 32-bit programs need a 32-bit prefix.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(wine_arch win32)
else()
  set(wine_arch win64)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${wine_arch} ${CMAKE_BINARY_DIR}/wineprefix)
