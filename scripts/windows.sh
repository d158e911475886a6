#!/usr/bin/env bash
# The 64-bit Windows build: cross-builds dibfilter.dll (with tornil.dll,
# quessa.dll and dibhost.exe) with MinGW-w64 into build/windows (or
# $DIB_WINDOWS_BUILD), checks its export table, and runs the Windows checks
# under Wine in a private prefix (BUILD/wine): loading, the stack-overrun
# policy, and dibhost.exe's output on every test file against the Linux
# dibhost's (built in build/release, or $DIB_LINUX_BUILD).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" g++-mingw-w64-x86-64 wine64

build=${DIB_WINDOWS_BUILD:-$top/build/windows}
objdump=x86_64-w64-mingw32-objdump
nm=x86_64-w64-mingw32-nm

echo "== Windows build (MinGW-w64)"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIB_WERROR=ON >/dev/null
ninja -C "$build"
dll=$build/dibfilter.dll

echo "== export table"
OBJDUMP=$objdump "$top/tests/windows/check_exports.sh" "$dll"

# --- Wine ------------------------------------------------------------------
wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
wineserver=${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}
[ -x "$wine" ] || { echo "windows.sh: no wine64 (looked for $wine)"; exit 1; }
export WINEPREFIX=$build/wine WINEARCH=win64 WINEDEBUG=-all
# No .NET or HTML engine to offer, and no menu entries written into $HOME.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY               # never a window, even on a desktop

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== Wine prefix (first run): $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  boot_started=$(date +%s)
  if ! "$wine" wineboot --init </dev/null >"$build/wineboot.log" 2>&1 || ! "$wineserver" -w; then
    cat "$build/wineboot.log"
    echo "windows.sh: could not initialise the Wine prefix $WINEPREFIX"
    exit 1
  fi
  echo "initialised in $(($(date +%s) - boot_started)) s"
fi
# One server for every run below, ended when the script ends.
"$wineserver" -p 2>/dev/null || true
trap '"$wineserver" -k 2>/dev/null || true' EXIT

wine_runs=0
wine_started=$(date +%s%N)
# run_wine NAME STATUS PROGRAM ARGS...: runs a program of the build under
# Wine and fails, naming the check, unless it ends with STATUS.
run_wine() {
  local name=$1 want=$2; shift 2
  local status=0
  # Into a file, not a pipe: Wine's service processes outlive the run and
  # would hold a pipe open.
  (cd "$build" && "$wine" "$@") </dev/null >"$build/wine-run.log" 2>&1 || status=$?
  wine_runs=$((wine_runs + 1))
  tr -d '\r' <"$build/wine-run.log" | sed '/^$/d'
  if [ "$status" != "$want" ]; then
    echo "windows.sh: $name: have exit status $status, want $want"
    exit 1
  fi
}

echo "== dibfilter.dll under Wine ($("$wine" --version 2>/dev/null || echo "version unknown"))"
run_wine "loading the DLL" 0 load_check.exe

# The guard and the failure handler are not exported: their offsets come
# from the DLL's symbol table.
base=$("$objdump" -p "$dll" | awk '$1 == "ImageBase" { print $2 }')
rva_of() {
  local at
  at=$("$nm" "$dll" | awk -v n="$1" '$3 == n { print $1 }')
  [ -n "$at" ] || { echo "windows.sh: $1 not in the symbol table of $dll"; exit 1; }
  printf '0x%x' $((0x$at - 0x$base))
}
guard=$(rva_of __stack_chk_guard)
handler=$(rva_of __stack_chk_fail)
run_wine "stack guard value" 0 stack_guard_check.exe guard "$guard"
run_wine "overrun, host answers 1" 42 stack_guard_check.exe raise "$handler"
run_wine "overrun, host answers 0" 0 stack_guard_check.exe end "$handler"
run_wine "overrun of a protected array" 42 stack_guard_check.exe overrun

# --- Traces: Windows against Linux -------------------------------------------
# Every input file is traced by dibhost.exe under Wine and by the Linux
# dibhost (build/release), with lines in hex and as CRCs, once more stopped
# after every line with Tell failing, and checked for resuming; `info` reports
# on each folder. The outputs and exit statuses must be the same, byte for
# byte.
linux_build=${DIB_LINUX_BUILD:-$top/build/release}  # as scripts/test.sh builds it
echo "== Linux reference host ($linux_build)"
cmake -S "$top" -B "$linux_build" -G Ninja -DDIB_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$linux_build" dibfilter dibhost
linux_host=$linux_build/dibhost
windows_host=$build/dibhost.exe

corpus=$(cd "$top/.." && pwd)/shared/corpus/bmpsuite
if [ ! -d "$corpus" ]; then
  echo "windows.sh: no corpus at $corpus (the shared folder belongs beside the repository)"
  exit 1
fi
inputs=()
while IFS= read -r -d '' f; do inputs+=("$f"); done < <(
  find "$top/tests/fixtures" "$top/samples" "$corpus" -type f \
    ! -name '*.trace' ! -name '*.md' -print0 | sort -z)

echo "== traces under Wine against Linux: ${#inputs[@]} files"
out=$build/traces
rm -rf "$out"
mkdir -p "$out"
compared=0
differ=()
# compare LABEL PATH DIR ARGS...: runs both hosts in DIR (on bare file names,
# so that what they print of a name is alike); PATH names the run.
compare() {
  local label=$1 file=$2 dir=$3; shift 3
  local tag linux_status=0 windows_status=0
  tag=${file#"$top"/}
  tag=$out/$(echo "${tag#"$(dirname "$corpus")"/}" | tr '/' '_').$label
  (cd "$dir" && "$linux_host" "$@") </dev/null >"$tag.linux" 2>"$tag.linux.err" ||
    linux_status=$?
  (cd "$dir" && "$wine" "$windows_host" "$@") </dev/null >"$tag.windows" 2>"$tag.windows.err" ||
    windows_status=$?
  wine_runs=$((wine_runs + 1))
  compared=$((compared + 1))
  if [ "$linux_status" != "$windows_status" ]; then
    differ+=("$file ($label): exit status: Windows $windows_status, Linux $linux_status")
  elif ! cmp -s "$tag.linux" "$tag.windows"; then
    local line
    line=$(cmp "$tag.linux" "$tag.windows" 2>&1 | sed -n 's/.* line \([0-9]*\).*/\1/p' || true)
    differ+=("$file ($label): output differs from line ${line:-?}:"
      "  windows: $(sed -n "${line:-1}p" "$tag.windows" | tr -d '\r' | cut -c1-160)"
      "  linux:   $(sed -n "${line:-1}p" "$tag.linux" | cut -c1-160)")
  fi
}
traces_started=$(date +%s%N)
for f in "${inputs[@]}"; do
  dir=$(dirname "$f")
  base=$(basename "$f")
  compare crc "$f" "$dir" trace --lines crc "$base"
  compare hex "$f" "$dir" trace --lines hex "$base"
  compare stopped "$f" "$dir" trace --lines crc --stop-every 1 --tell-fails "$base"
  compare resume "$f" "$dir" check-resume "$base"
done
# info: all files of a folder in one run, as a table and as JSON.
while IFS= read -r -d '' dir; do
  names=()
  for f in "${inputs[@]}"; do
    if [ "$(dirname "$f")" = "$dir" ]; then names+=("$(basename "$f")"); fi
  done
  compare info "$dir" "$dir" info "${names[@]}"
  compare json "$dir" "$dir" info --json "${names[@]}"
done < <(printf '%s\0' "${inputs[@]}" | xargs -0 -n1 dirname | sort -u | tr '\n' '\0')
traces_ms=$((($(date +%s%N) - traces_started) / 1000000))
if [ ${#differ[@]} -gt 0 ]; then
  printf '%s\n' "${differ[@]}"
  echo "windows.sh: Windows and Linux differ (outputs in $out)"
  exit 1
fi
printf '%d runs alike on Windows and Linux (%d.%01d s)\n' "$compared" \
  $((traces_ms / 1000)) $((traces_ms % 1000 / 100))

ms=$((($(date +%s%N) - wine_started) / 1000000))
printf 'windows: all checks passed (%d Wine runs, %d.%01d s)\n' "$wine_runs" $((ms / 1000)) $((ms % 1000 / 100))
