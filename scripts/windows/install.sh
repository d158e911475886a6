#!/usr/bin/env bash
# The installed Windows package and a host built against it. cmake --install
# gives the DLLs, their MinGW import libraries, dibfilter.lib (made from the
# module-definition file, for other linkers), the headers and the CMake
# package: exactly tests/packages/windows.list. examples/dib2ppm is built
# against it with find_package(dibfilter), and once more linked with
# dibfilter.lib alone; under Wine, on every sample and good bmpsuite file,
# both deliver the scan lines of the Linux dibhost trace, and the CMake-built
# one writes the pixels of the Linux dibhost convert (scripts/ppm_vs_png.py).
set -euo pipefail
source "$(dirname "$0")/common.sh"
need_windows_build
linux_reference_host
start_wine

echo "== the Windows install and examples/dib2ppm built against it"
prefix=$build/prefix
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
config=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
sed "s/@CONFIG@/${config:-relwithdebinfo}/g" "$top/tests/packages/windows.list" | sort >"$build/install.want"
(cd "$prefix" && find . -type f | sed 's|^\./||' | sort) >"$build/install.have"
diff -u "$build/install.want" "$build/install.have" ||
  fail "the install holds other files than tests/packages/windows.list"
imports=$($nm "$prefix/lib/dibfilter.lib")
for name in $(sed -n 's/^  \([A-Za-z]*\).*/\1/p' "$top/cmake/dibfilter.def"); do
  grep -q " __imp_$name\$" <<<"$imports" || fail "dibfilter.lib does not import $name"
done

example=$build/dib2ppm
cmake -S "$top/examples/dib2ppm" -B "$example" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -Ddibfilter_DIR="$prefix/lib/cmake/dibfilter" \
  >/dev/null
ninja -C "$example" >/dev/null
run=$build/dib2ppm-run
rm -rf "$run"
mkdir -p "$run"
cp "$prefix"/bin/*.dll "$example/dib2ppm.exe" "$run/"
x86_64-w64-mingw32-gcc-posix -std=c99 -pedantic -Wall -Wextra -Werror -I"$prefix/include" \
  -o "$run/dib2ppm-lib.exe" "$top/examples/dib2ppm/dib2ppm.c" "$prefix/lib/dibfilter.lib"

examples=()
while IFS= read -r -d '' f; do examples+=("$f"); done < <(
  find "$top/samples" "$corpus/g" -type f \( -name '*.bmp' -o -name '*.ico' -o -name '*.cur' \
    -o -name '*.wmf' -o -name '*.cdr' \) -print0 | sort -z)
ppm=$build/dib2ppm-ppm
png=$build/dib2ppm-png
rm -rf "$ppm" "$png"
mkdir -p "$ppm"
# Opaque: the pixels as the filter delivers them; the PNG images of icons
# are dibread's, which dib2ppm (a host of the filter alone) does not see.
"$linux_host" convert --opaque "${examples[@]}" -o "$png" >/dev/null
not_seen=()
while read -r name; do not_seen+=("$name"); done < <(/usr/bin/python3 \
  "$top/scripts/png_image_names.py" "$linux_host" "${examples[@]}")
started=$(date +%s%N)
line_runs=0
for f in "${examples[@]}"; do
  name=$(basename "$f")
  "$linux_host" trace --lines crc "$f" | grep '^OutScanLine' >"$build/dib2ppm.want" || true
  for exe in dib2ppm.exe dib2ppm-lib.exe; do
    (cd "$(dirname "$f")" && "$wine" "$run/$exe" --crc "$name") </dev/null >"$build/dib2ppm.have" \
      2>"$build/dib2ppm.err" || fail "$exe --crc $f: $(tr -d '\r' <"$build/dib2ppm.err" | head -1)"
    wine_runs=$((wine_runs + 1))
    line_runs=$((line_runs + 1))
    cmp -s "$build/dib2ppm.want" "$build/dib2ppm.have" ||
      fail "$exe --crc $f: the lines are not those of the Linux dibhost trace"
  done
  (cd "$(dirname "$f")" && "$wine" "$run/dib2ppm.exe" "$name" "Z:$ppm/${name%.*}") </dev/null \
    >/dev/null 2>"$build/dib2ppm.err" || fail "dib2ppm.exe $f: $(tr -d '\r' <"$build/dib2ppm.err" | head -1)"
  wine_runs=$((wine_runs + 1))
done
/usr/bin/python3 "$top/scripts/ppm_vs_png.py" "$ppm" "$png" --not-seen "${not_seen[@]}" \
  >"$build/dib2ppm.compare" || {
  cat "$build/dib2ppm.compare"
  fail "dib2ppm.exe's pictures differ from those of the Linux dibhost convert"
}
echo "dib2ppm.exe: $line_runs runs with the lines of the Linux dibhost;" \
  "$(tail -1 "$build/dib2ppm.compare") with its convert ($(seconds_since "$started"))"
