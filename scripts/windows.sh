#!/usr/bin/env bash
# The 64-bit Windows build: cross-builds dibfilter.dll (with tornil.dll,
# quessa.dll and dibhost.exe) with MinGW-w64 into build/windows (or
# $DIB_WINDOWS_BUILD), checks its export table, and runs the Windows checks
# under Wine in a private prefix (BUILD/wine): loading, the stack-overrun
# policy, and dibhost.exe's output on every test file against the Linux
# dibhost's (built in build/release, or $DIB_LINUX_BUILD).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64 python3

build=${DIB_WINDOWS_BUILD:-$top/build/windows}
objdump=x86_64-w64-mingw32-objdump
nm=x86_64-w64-mingw32-nm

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
dll=$build/dibfilter.dll

echo "== export table"
OBJDUMP=$objdump "$top/tests/windows/check_exports.sh" "$dll"
# Every program and DLL of the build carries its own runtime and zlib.
for pe in "$build"/*.exe "$build"/*.dll; do
  for runtime in $("$objdump" -p "$pe" | awk '/DLL Name:/ { print tolower($3) }'); do
    case $runtime in
      libssp-0.dll | libstdc++-6.dll | libgcc_s_seh-1.dll | libwinpthread-1.dll | zlib1.dll)
        echo "windows.sh: $(basename "$pe") imports $runtime, which a host does not have"
        exit 1 ;;
    esac
  done
done
echo "no runtime DLL imported by $(cd "$build" && echo *.exe *.dll)"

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
# The converter's file calls; standard error goes to a file here.
run_wine "temporary, published and scratch files" 0 os_files_check.exe os-files-check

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

corpus=$top/tests/corpus/bmpsuite
for set in g b; do
  if [ -z "$(find "$corpus/$set" -type f -name '*.bmp' -print -quit 2>/dev/null)" ]; then
    echo "windows.sh: no corpus files in $corpus/$set (see tests/corpus/README.md)"
    exit 1
  fi
done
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
  tag=$out/$(echo "$tag" | tr '/' '_').$label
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

# --- convert: Windows against Linux ------------------------------------------
# The files of each folder are converted in one batch by both hosts, four at
# a time; then again into the same folder (every PNG file exists, so each
# file is refused), and once more with --force; and the corpus's good files
# with 1 KiB of picture memory, which sends bottom-up pictures through
# scratch files. Exit statuses, the failed files and their reasons (the
# output folder and the path separators made alike) and the PNG files
# written must be the same, each PNG compared by what scripts/png_pixels.py
# decodes of it (size, depth, colour type, palette, pixel size, chunks,
# pixels); nothing else may be left in an output folder.
conv=$build/convert
rm -rf "$conv"
mkdir -p "$conv/linux" "$conv/windows"
pixels="$top/scripts/png_pixels.py"
conversions=0 pngs=0 identical=0
convert_differ=()
# convert_compare LABEL DIR OUT ARGS...: runs `convert -o OUT ARGS` in DIR
# with each host, into $conv/linux/OUT and $conv/windows/OUT.
convert_compare() {
  local label=$1 dir=$2 name=$3; shift 3
  local lout=$conv/linux/$name wout=$conv/windows/$name tag=$conv/$label
  local linux_status=0 windows_status=0 f
  (cd "$dir" && "$linux_host" convert -o "$lout" "$@") </dev/null >"$tag.linux" 2>"$tag.linux.err" ||
    linux_status=$?
  (cd "$dir" && "$wine" "$windows_host" convert -o "$wout" "$@") </dev/null >"$tag.windows" \
    2>"$tag.windows.err" || windows_status=$?
  wine_runs=$((wine_runs + 1))
  conversions=$((conversions + 1))
  # Failures come in the order the jobs finish them.
  sed "s|$lout|OUT|g" "$tag.linux.err" | sort >"$tag.linux.reasons"
  tr -d '\r' <"$tag.windows.err" | tr '\\' / | sed "s|$wout|OUT|g" | sort >"$tag.windows.reasons"
  if [ "$linux_status" != "$windows_status" ]; then
    convert_differ+=("$label: exit status: Windows $windows_status, Linux $linux_status")
  fi
  if ! cmp -s "$tag.linux.reasons" "$tag.windows.reasons" || ! cmp -s "$tag.linux" "$tag.windows"; then
    convert_differ+=("$label: the reported failures differ:"
      "$(diff "$tag.linux.reasons" "$tag.windows.reasons" | sed -n 's/^\([<>]\)/  \1/p' |
        sed 's/^  </  linux:  /; s/^  >/  windows:/' | head -6)")
  fi
  local lnames=() wnames=()
  while IFS= read -r f; do lnames+=("$f"); done < <(ls -A "$lout" 2>/dev/null | sort)
  while IFS= read -r f; do wnames+=("$f"); done < <(ls -A "$wout" 2>/dev/null | sort)
  for f in "${wnames[@]}"; do
    case $f in
      .*) convert_differ+=("$label: left behind in the Windows output folder: $f") ;;
    esac
  done
  if [ "${lnames[*]}" != "${wnames[*]}" ]; then
    convert_differ+=("$label: PNG files differ: Windows: ${wnames[*]:-none}; Linux: ${lnames[*]:-none}")
    return
  fi
  [ ${#lnames[@]} -gt 0 ] || return 0
  (cd "$lout" && python3 "$pixels" "${lnames[@]}") >"$tag.linux.pixels" || true
  (cd "$wout" && python3 "$pixels" "${wnames[@]}") >"$tag.windows.pixels" || true
  while IFS= read -r f; do convert_differ+=("$label: not a valid PNG: $f"); done < <(
    grep -h ': error: ' "$tag.linux.pixels" "$tag.windows.pixels" || true)
  if ! cmp -s "$tag.linux.pixels" "$tag.windows.pixels"; then
    while IFS= read -r f; do convert_differ+=("$label: $f"); done < <(
      diff "$tag.linux.pixels" "$tag.windows.pixels" | sed -n 's/^< /  linux:   /p; s/^> /  windows: /p')
  fi
  for f in "${lnames[@]}"; do
    pngs=$((pngs + 1))
    if cmp -s "$lout/$f" "$wout/$f"; then identical=$((identical + 1)); fi
  done
}
convert_started=$(date +%s%N)
while IFS= read -r -d '' dir; do
  names=()
  for f in "${inputs[@]}"; do
    if [ "$(dirname "$f")" = "$dir" ]; then names+=("$(basename "$f")"); fi
  done
  tag=${dir#"$top"/}
  tag=$(echo "$tag" | tr '/' '_')
  convert_compare "$tag" "$dir" "$tag" -j 4 "${names[@]}"
  convert_compare "$tag.again" "$dir" "$tag" -j 4 "${names[@]}"
  convert_compare "$tag.forced" "$dir" "$tag" -j 4 --force "${names[@]}"
done < <(printf '%s\0' "${inputs[@]}" | xargs -0 -n1 dirname | sort -u | tr '\n' '\0')
good=()
while IFS= read -r -d '' f; do good+=("$(basename "$f")"); done < <(
  find "$corpus/g" -type f -print0 | sort -z)
convert_compare scratch "$corpus/g" scratch -j 3 --max-memory 1K "${good[@]}"
convert_ms=$((($(date +%s%N) - convert_started) / 1000000))
if [ ${#convert_differ[@]} -gt 0 ]; then
  printf '%s\n' "${convert_differ[@]}"
  echo "windows.sh: dibhost convert differs on Windows and Linux (outputs in $conv)"
  exit 1
fi
printf '%d conversions alike on Windows and Linux: %d PNG files compared, %d alike byte for byte (%d.%01d s)\n' \
  "$conversions" "$pngs" "$identical" $((convert_ms / 1000)) $((convert_ms % 1000 / 100))

ms=$((($(date +%s%N) - wine_started) / 1000000))
printf 'windows: all checks passed (%d Wine runs, %d.%01d s)\n' "$wine_runs" $((ms / 1000)) $((ms % 1000 / 100))
