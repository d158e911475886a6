#!/usr/bin/env bash
# Cross-builds dibfilter.dll, tornil.dll, quessa.dll, dibhost.exe and the
# programs that check them under Wine with MinGW-w64 (the posix
# thread-model compilers) into build/windows, or $DIB_WINDOWS_BUILD.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$top/scripts/setup.sh" g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64 python3

echo "== Windows build (MinGW-w64)"
# CMake keeps the compilers a build directory was first configured with: one
# made with the win32 thread-model compilers (no std::thread) starts afresh,
# keeping its Wine prefix.
if [ -f "$build/CMakeCache.txt" ] &&
  ! grep -qs 'g++-posix"' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake; then
  echo "reconfiguring $build for the posix thread-model compilers"
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIB_WERROR=ON >/dev/null
ninja -C "$build"
