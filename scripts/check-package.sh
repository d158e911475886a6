#!/usr/bin/env bash
# The library as a host developer meets it, checked end to end on Linux:
#
# 1. A library-only build (-DDIB_TOOLS=OFF -DDIB_TESTS=OFF: CMake and a C++
#    compiler, no libpng, no GoogleTest) with SOURCE_DATE_EPOCH set installs
#    into a fresh prefix, and its information queries 8 and 9 report that
#    date and time.
# 2. The default build (cmake -S . -B DIR, cmake --build, cmake --install
#    --prefix P) installs into another fresh prefix: no installed file has a
#    RUNPATH other than $ORIGIN-relative ones, the shared object's SONAME is
#    versioned and it exports exactly the 21 routines.
# 3. examples/dib2ppm, a C99 project that knows only the prefix, builds
#    against it with find_package(dibfilter) (the shared and the static
#    library), with pkg-config (make), and with a plain C compiler against
#    the static library; <dibfilter/dibfilter.h> compiles with -pedantic
#    -Werror as C99 and as C++. Each build delivers the same scan lines as
#    the installed `dibhost trace --lines crc` on every sample and every good
#    bmpsuite file, and its PPM pictures have the pixels of `dibhost convert`.
#    examples/dibread2ppm builds with find_package (dibfilter::dibread) and
#    with pkg-config (dibread), and its pictures have those pixels too.
# 4. cpack -G DEB makes the three Debian packages; their file lists are those
#    of tests/packages/*.list, and dibhost runs from the unpacked runtime and
#    tools packages.
#
#   scripts/check-package.sh        (work in build/package, or $DIB_PACKAGE_BUILD)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" cmake g++ make pkg-config python3
work=${DIB_PACKAGE_BUILD:-$top/build/package}
jobs=$(nproc 2>/dev/null || echo 2)
python=/usr/bin/python3
rm -rf "$work"
mkdir -p "$work"
failures=0
checks=0
fail() {
  echo "check-package: $*"
  failures=$((failures + 1))
}
pass() { checks=$((checks + 1)); }

# --- 1. Library only, reproducible date ---------------------------------------
echo "== library-only build (DIB_TOOLS=OFF, DIB_TESTS=OFF), SOURCE_DATE_EPOCH set"
libonly=$work/library-only
prefix1=$work/prefix-library-only
# 3 June 2015, 19:48:23 UTC: a day below 10 is padded with a space, as __DATE__ does.
SOURCE_DATE_EPOCH=1433360903 cmake -S "$top" -B "$libonly" -DDIB_TOOLS=OFF -DDIB_TESTS=OFF \
  >"$work/library-only.log"
SOURCE_DATE_EPOCH=1433360903 cmake --build "$libonly" -j "$jobs" >>"$work/library-only.log"
cmake --install "$libonly" --prefix "$prefix1" >>"$work/library-only.log"
# zlib is libdibread's (its PNG files; libpng, where found, decodes the PNG
# images of icons); GoogleTest is the tests'.
if grep -q -E '^(GTest_DIR)' "$libonly/CMakeCache.txt"; then
  fail "the library-only build looked for GoogleTest"
else
  pass
fi
[ -x "$prefix1/bin/dibhost" ] && fail "the library-only build installed dibhost" || pass
export PKG_CONFIG_PATH=$prefix1/lib/pkgconfig
# shellcheck disable=SC2046
cc -std=c99 -pedantic -Wall -Wextra -Werror $(pkg-config --cflags dibfilter) \
  -o "$work/build_date" "$top/tests/c_host/build_date.c" $(pkg-config --libs dibfilter)
have=$(LD_LIBRARY_PATH=$prefix1/lib "$work/build_date" | tr '\n' '|')
if [ "$have" = "Jun  3 2015|19:48:23|" ]; then
  pass
else
  fail "queries 8 and 9 of a build with SOURCE_DATE_EPOCH=1433360903: have '$have', want 'Jun  3 2015|19:48:23|'"
fi
unset PKG_CONFIG_PATH

# --- 2. The default build into a fresh prefix -------------------------------------
echo "== default build, installed"
default=$work/default
prefix=$work/prefix
cmake -S "$top" -B "$default" >"$work/default.log"
cmake --build "$default" -j "$jobs" >>"$work/default.log"
cmake --install "$default" --prefix "$prefix" >>"$work/default.log"
lib=$(readlink -f "$prefix/lib/libdibfilter.so")
if "$top/tests/check_exports.sh" "$lib"; then pass; else fail "exports of the installed $lib"; fi
# No installed ELF file names a directory outside itself: $ORIGIN-relative
# RUNPATHs only, none into the build or the source tree.
while IFS= read -r -d '' f; do
  head -c 4 "$f" | grep -q $'\x7fELF' || continue
  for path in $(readelf -d "$f" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p' | tr ':' ' '); do
    case "$path" in
      '$ORIGIN' | '$ORIGIN/'*) ;;
      *) fail "${f#"$prefix"/} has the RUNPATH entry $path" ;;
    esac
  done
done < <(find "$prefix" -type f -print0)
pass
dibhost=$prefix/bin/dibhost
version=$("$dibhost" --version)
want_version="dibhost $(sed -n 's/^#define DIBF_VERSION_STRING "\(.*\)"/\1/p' "$prefix/include/dibfilter/version.h")"
[ "$version" = "$want_version" ] && pass || fail "dibhost --version: have '$version', want '$want_version'"

# --- 3. A C99 host that knows only the prefix --------------------------------------
echo "== examples/dib2ppm against the installed package"
example=$top/examples/dib2ppm
hosts=()
cmake -S "$example" -B "$work/dib2ppm-cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$work/dib2ppm.log"
cmake --build "$work/dib2ppm-cmake" >>"$work/dib2ppm.log"
hosts+=("$work/dib2ppm-cmake/dib2ppm")
cmake -S "$example" -B "$work/dib2ppm-cmake-static" -DCMAKE_PREFIX_PATH="$prefix" \
  -DDIB2PPM_STATIC=ON >>"$work/dib2ppm.log"
cmake --build "$work/dib2ppm-cmake-static" >>"$work/dib2ppm.log"
hosts+=("$work/dib2ppm-cmake-static/dib2ppm")
mkdir -p "$work/dib2ppm-pkg-config"
cp "$example/dib2ppm.c" "$example/Makefile" "$work/dib2ppm-pkg-config/"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig make -s -C "$work/dib2ppm-pkg-config" >>"$work/dib2ppm.log"
hosts+=("$work/dib2ppm-pkg-config/dib2ppm")
# The static library with a C compiler and the host's two libraries only.
cc -std=c99 -pedantic -Wall -Wextra -Werror -I"$prefix/include" -o "$work/dib2ppm-cc-static" \
  "$example/dib2ppm.c" "$prefix/lib/libdibfilter.a" -L"$prefix/lib" -ltornil -lquessa
hosts+=("$work/dib2ppm-cc-static")
for h in "${hosts[@]}"; do
  if readelf -d "$h" | grep -q 'NEEDED.*libstdc++'; then fail "${h#"$work"/} needs libstdc++"; fi
done
# The header alone, as C99 and as C++.
for std in "cc -std=c99 -x c" "c++ -std=c++11 -x c++" "c++ -std=c++20 -x c++"; do
  # shellcheck disable=SC2086
  if echo '#include <dibfilter/dibfilter.h>' | $std -pedantic -Wall -Wextra -Werror -fsyntax-only \
      -I"$prefix/include" -; then pass; else fail "<dibfilter/dibfilter.h> as $std"; fi
done

inputs=()
while IFS= read -r -d '' f; do inputs+=("$f"); done < <(
  find "$top/samples" "$top/tests/corpus/bmpsuite/g" -type f \( -name '*.bmp' -o -name '*.ico' \
    -o -name '*.cur' -o -name '*.wmf' -o -name '*.cdr' \) -print0 | sort -z)
lines_alike=0
for f in "${inputs[@]}"; do
  "$dibhost" trace --lines crc "$f" | grep '^OutScanLine' >"$work/want.crc" || true
  for h in "${hosts[@]}"; do
    if ! LD_LIBRARY_PATH=$prefix/lib "$h" --crc "$f" >"$work/have.crc" 2>"$work/have.err"; then
      fail "${h#"$work"/} --crc ${f#"$top"/}: $(head -1 "$work/have.err")"
    elif ! cmp -s "$work/want.crc" "$work/have.crc"; then
      fail "${h#"$work"/} --crc ${f#"$top"/}: its lines are not those of dibhost trace"
    else
      lines_alike=$((lines_alike + 1))
    fi
  done
done
echo "scan lines alike: ${#inputs[@]} files x ${#hosts[@]} builds, $lines_alike runs alike"
[ "$lines_alike" -eq $((${#inputs[@]} * ${#hosts[@]})) ] && pass

# Pictures: dib2ppm's PPM files against dibhost convert's PNG files, opaque
# (the pixels as the filter delivers them). The PNG images of icons are
# dibread's, which a host of the filter alone does not see (depth 32 in
# info): dib2ppm has no PPM of them.
png=$work/convert
"$dibhost" convert --opaque "${inputs[@]}" -o "$png" >/dev/null
not_seen=()
while read -r name; do not_seen+=("$name"); done < <("$python" "$top/scripts/png_image_names.py" \
  "$dibhost" "${inputs[@]}")
for h in "${hosts[@]}"; do
  ppm=$work/ppm-$(basename "$(dirname "$h")")-$(basename "$h")
  mkdir -p "$ppm"
  for f in "${inputs[@]}"; do
    name=$(basename "$f")
    LD_LIBRARY_PATH=$prefix/lib "$h" "$f" "$ppm/${name%.*}" ||
      fail "${h#"$work"/} ${f#"$top"/} failed"
  done
  if result=$("$python" "$top/scripts/ppm_vs_png.py" "$ppm" "$png" --not-seen "${not_seen[@]}"); then
    pass
  else
    fail "${h#"$work"/}: pictures differ from dibhost convert's: $result"
  fi
  echo "${h#"$work"/}: $(tail -1 <<<"$result")"
done

# examples/dibread2ppm: the companion library, found with find_package
# (dibfilter::dibread) and with pkg-config (dibread); its PPM pictures too
# have the pixels of `dibhost convert`.
echo "== examples/dibread2ppm against the installed package"
example=$top/examples/dibread2ppm
readers=()
cmake -S "$example" -B "$work/dibread2ppm-cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$work/dibread2ppm.log"
cmake --build "$work/dibread2ppm-cmake" >>"$work/dibread2ppm.log"
readers+=("$work/dibread2ppm-cmake/dibread2ppm")
mkdir -p "$work/dibread2ppm-pkg-config"
cp "$example/dibread2ppm.c" "$example/Makefile" "$work/dibread2ppm-pkg-config/"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig make -s -C "$work/dibread2ppm-pkg-config" >>"$work/dibread2ppm.log"
readers+=("$work/dibread2ppm-pkg-config/dibread2ppm")
for std in "cc -std=c99 -x c" "c++ -std=c++11 -x c++"; do
  # shellcheck disable=SC2086
  if echo '#include <dibfilter/dibread.h>' | $std -pedantic -Wall -Wextra -Werror -fsyntax-only \
      -I"$prefix/include" -; then pass; else fail "<dibfilter/dibread.h> as $std"; fi
done
for h in "${readers[@]}"; do
  ppm=$work/ppm-$(basename "$(dirname "$h")")-$(basename "$h")
  mkdir -p "$ppm"
  for f in "${inputs[@]}"; do
    name=$(basename "$f")
    LD_LIBRARY_PATH=$prefix/lib "$h" "$f" "$ppm/${name%.*}" ||
      fail "${h#"$work"/} ${f#"$top"/} failed"
  done
  if result=$("$python" "$top/scripts/ppm_vs_png.py" "$ppm" "$png"); then
    pass
  else
    fail "${h#"$work"/}: pictures differ from dibhost convert's: $result"
  fi
  echo "${h#"$work"/}: $(tail -1 <<<"$result")"
done

# --- 4. Debian packages ----------------------------------------------------------------
echo "== cpack -G DEB"
(cd "$default" && cpack -G DEB >"$work/cpack.log")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$default/CMakeCache.txt")
major=${version%%.*}
# The build type: RelWithDebInfo unless the cache names another.
config=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$default/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
config=${config:-relwithdebinfo}
declare -A package_of=([runtime]=libdibfilter$major [development]=libdibfilter-dev [tools]=dibfilter-tools)
unpacked=$work/unpacked
for component in runtime development tools; do
  debs=("$default/${package_of[$component]}_${version}_"*.deb)
  deb=${debs[0]}
  if [ ! -f "$deb" ]; then
    fail "no package ${package_of[$component]} was made"
    continue
  fi
  sed -e "s/@VERSION@/$version/g" -e "s/@MAJOR@/$major/g" -e "s/@CONFIG@/$config/g" \
    "$top/tests/packages/$component.list" | sort >"$work/$component.want"
  dpkg-deb -c "$deb" | awk '{print $6}' | sort >"$work/$component.have"
  if diff -u "$work/$component.want" "$work/$component.have" >"$work/$component.diff"; then
    pass
  else
    fail "$(basename "$deb") holds other files than tests/packages/$component.list:"
    sed -n '3,$p' "$work/$component.diff" | grep '^[-+]' | sed 's/^/    /'
  fi
  dpkg-deb -x "$deb" "$work/unpacked-$component"
  [ "$component" = development ] || dpkg-deb -x "$deb" "$unpacked"
done
# Every library a packaged program or library needs comes from a package it
# depends on (or from its own runtime package).
ldconfig -p >"$work/ldconfig"
for component in runtime tools; do
  debs=("$default/${package_of[$component]}_${version}_"*.deb)
  deb=${debs[0]}
  depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | awk '{ print $1 }')
  while IFS= read -r -d '' f; do
    head -c 4 "$f" | grep -q $'\x7fELF' || continue
    for needed in $(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      [ -e "$work/unpacked-runtime/usr/lib/$needed" ] && continue  # the runtime package's own
      path=$(awk -v l="$needed" '$1 == l && !found { print $NF; found = 1 }' "$work/ldconfig")
      owner=$( (dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null || true) |
        awk -F: 'NR == 1 { print $1 }')
      if [ -z "$owner" ]; then
        fail "${f#"$work"/} needs $needed, which no installed package holds"
      elif ! grep -q -x -F "$owner" <<<"$depends"; then
        fail "${package_of[$component]} does not depend on $owner, which holds $needed"
      fi
    done
  done < <(find "$work/unpacked-$component" -type f -print0)
done
pass
# Only the runtime and tools packages: dibhost finds the library by its SONAME.
sample=$top/samples/bmp8-topdown.bmp
if [ "$("$unpacked/usr/bin/dibhost" trace --lines crc "$sample" | grep -c '^OutScanLine')" -gt 0 ]; then
  pass
else
  fail "dibhost of the unpacked packages does not decode $sample"
fi

echo "check-package: $checks passed, $failures failed"
[ "$failures" -eq 0 ]
