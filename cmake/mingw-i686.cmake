# 32-bit Windows console program, cross-built with mingw-w64's POSIX-threads
# g++ (std::thread needs its winpthreads, the win32-threads g++ has none).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MAPFIX_MINGW_HOST i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
