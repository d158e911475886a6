#!/usr/bin/env bash
# The Windows build under Wine: a host loading dibfilter.dll with
# LoadLibrary, the stack-overrun policy (the host answers nonzero: exception
# 0xC0000409, not continuable; 0: the process ends with status 0xC0000409),
# and the converter's file calls (temporary files, publishing without and
# with replacing, scratch files).
set -euo pipefail
source "$(dirname "$0")/common.sh"
need_windows_build
start_wine

echo "== dibfilter.dll under Wine ($("$wine" --version 2>/dev/null || echo "version unknown"))"
run_wine "loading the DLL" 0 load_check.exe

# The guard and the failure handler are not exported: their offsets come
# from the DLL's symbol table.
base=$("$objdump" -p "$dll" | awk '$1 == "ImageBase" { print $2 }')
rva_of() {
  local at
  at=$("$nm" "$dll" | awk -v n="$1" '$3 == n { print $1 }')
  [ -n "$at" ] || fail "$1 not in the symbol table of $dll"
  printf '0x%x' $((0x$at - 0x$base))
}
guard=$(rva_of __stack_chk_guard)
handler=$(rva_of __stack_chk_fail)
run_wine "stack guard value" 0 stack_guard_check.exe guard "$guard"
run_wine "overrun, host answers 1" 42 stack_guard_check.exe raise "$handler"
run_wine "overrun, host answers 0" 0 stack_guard_check.exe end "$handler"
run_wine "overrun of a protected array" 42 stack_guard_check.exe overrun
# The converter's file calls; standard error goes to a file here.
run_wine "temporary, published and scratch files" 0 os_files_check.exe os-files-check
