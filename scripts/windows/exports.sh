#!/usr/bin/env bash
# The Windows build's export audit: the export table of dibfilter.dll
# (tests/windows/check_exports.sh), and no runtime DLL (libstdc++, libgcc,
# winpthreads, the stack protector's, zlib) imported by any program or DLL.
set -euo pipefail
source "$(dirname "$0")/common.sh"
need_windows_build

echo "== export table"
OBJDUMP=$objdump "$top/tests/windows/check_exports.sh" "$dll"
# Every program and DLL of the build carries its own runtime and zlib.
for pe in "$build"/*.exe "$build"/*.dll; do
  for runtime in $("$objdump" -p "$pe" | awk '/DLL Name:/ { print tolower($3) }'); do
    case $runtime in
      libssp-0.dll | libstdc++-6.dll | libgcc_s_seh-1.dll | libwinpthread-1.dll | zlib1.dll)
        fail "$(basename "$pe") imports $runtime, which a host does not have" ;;
    esac
  done
done
echo "no runtime DLL imported by $(cd "$build" && echo *.exe *.dll)"
