# What both mingw-w64 toolchain files share; MAPFIX_MINGW_HOST names the target.
# C too: GoogleTest's project enables it.
set(CMAKE_C_COMPILER ${MAPFIX_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MAPFIX_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${MAPFIX_MINGW_HOST}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MAPFIX_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static through and through, the C++ and thread run-times included, so that
# mapfix.exe runs on a bare Windows with no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
