# Cross-building the 64-bit Windows DLL with MinGW-w64 (Debian:
# g++-mingw-w64-x86-64, which brings the posix and win32 thread models).
# Use with
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DIB_MINGW_TRIPLE x86_64-w64-mingw32 CACHE STRING "MinGW-w64 target triple")
# The posix thread model: its C++ runtime has std::thread (on winpthreads,
# linked in statically, see CMakeLists.txt).
set(CMAKE_C_COMPILER ${DIB_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DIB_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DIB_MINGW_TRIPLE}-windres)

# Headers and libraries come from the target's sysroot, programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${DIB_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
