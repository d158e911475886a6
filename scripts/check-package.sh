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
#    The installed static library has only the 21 routines as global symbols,
#    no __stack_chk_fail and no test seam (tests/check_archive.sh, with nm).
# 4. A build for /usr (-DCMAKE_INSTALL_PREFIX=/usr, Debian's build flags)
#    makes the Debian packages with cpack -G DEB (docs/packaging.md): their
#    file lists are those of tests/packages/*.list, every library their ELF
#    files need comes from a package they depend on, lintian finds no error
#    and no warning that docs/packaging.md does not explain, and dibhost runs
#    from the unpacked packages. As root, dpkg -i installs them all (dibhost
#    on the PATH, python3 imports dibfilter and converts a sample, a host
#    builds with pkg-config alone), and dpkg -r leaves nothing behind.
# 5. The project built inside another one, with add_subdirectory and with
#    FetchContent (tests/subproject_test.sh: two library-only builds).
# 6. The Python wheel (python/tests/wheel_test.sh), made with the libraries
#    of the default build, installed with pip into fresh venvs.
#
#   scripts/check-package.sh        (work in build/package, or $DIB_PACKAGE_BUILD)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" cmake g++ make pkg-config python3 dpkg-dev file lintian help2man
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
  "$example/dib2ppm.c" "$prefix/lib/libdibfilter.a" -L"$prefix/lib/dibfilter" -ltornil -lquessa
hosts+=("$work/dib2ppm-cc-static")
# The static library: the 21 routines its only global symbols.
if "$top/tests/check_archive.sh" "$prefix/lib/libdibfilter.a" "$top/cmake/dibfilter.map"; then
  pass
else
  fail "the symbols of the installed libdibfilter.a"
fi
nm -g --defined-only "$prefix/lib/libdibfilter.a" | sed 's/^/    nm: /'
# Where the stand-ins are: LIBDIR/dibfilter, beside nothing else.
for f in libtornil.so libquessa.so; do
  [ -f "$prefix/lib/dibfilter/$f" ] && [ ! -e "$prefix/lib/$f" ] && pass ||
    fail "$f is not in LIBDIR/dibfilter alone"
done
hostlibs=$prefix/lib:$prefix/lib/dibfilter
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
    if ! LD_LIBRARY_PATH=$hostlibs "$h" --crc "$f" >"$work/have.crc" 2>"$work/have.err"; then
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
    LD_LIBRARY_PATH=$hostlibs "$h" "$f" "$ppm/${name%.*}" ||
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
    LD_LIBRARY_PATH=$hostlibs "$h" "$f" "$ppm/${name%.*}" ||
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
echo "== Debian packages: cpack -G DEB of a build for /usr"
debbuild=$work/deb
# Debian's build flags, hardening all on (bindnow, fortify), as dpkg-buildpackage would pass.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS=$(dpkg-buildflags --get CFLAGS) CXXFLAGS=$(dpkg-buildflags --get CXXFLAGS) \
  LDFLAGS=$(dpkg-buildflags --get LDFLAGS) \
  cmake -S "$top" -B "$debbuild" -DCMAKE_INSTALL_PREFIX=/usr -DDIB_TESTS=OFF >"$work/deb.log"
unset DEB_BUILD_MAINT_OPTIONS
cmake --build "$debbuild" -j "$jobs" >>"$work/deb.log"
(cd "$debbuild" && cpack -G DEB >"$work/cpack.log")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$debbuild/CMakeCache.txt")
major=${version%%.*}
dibread_major=$(sed -n 's/^#define DIBREAD_VERSION_MAJOR \([0-9]*\)$/\1/p' "$top/include/dibfilter/dibread.h")
dibread_minor=$(sed -n 's/^#define DIBREAD_VERSION_MINOR \([0-9]*\)$/\1/p' "$top/include/dibfilter/dibread.h")
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# The build type: RelWithDebInfo unless the cache names another.
config=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$debbuild/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
config=${config:-relwithdebinfo}
components=(runtime dibread development tools python runtime-dbg dibread-dbg tools-dbg)
declare -A package_of=([runtime]=libdibfilter$major [dibread]=libdibread$dibread_major
  [development]=libdibfilter-dev [tools]=dibfilter-tools [python]=python3-dibfilter
  [runtime-dbg]=libdibfilter$major-dbg [dibread-dbg]=libdibread$dibread_major-dbg
  [tools-dbg]=dibfilter-tools-dbg)
declare -A deb_of=()
unpacked=$work/unpacked
rm -rf "$unpacked"
# @PYTHON_MODULES@: the package's folders and modules as dpkg-deb lists them.
site=./usr/lib/python3/dist-packages
python_modules=$( (cd "$top/python" && find dibfilter -name __pycache__ -prune -o \
  \( -type d -printf "$site/%p/\n" -o -name '*.py' -printf "$site/%p\n" \)) | grep -v "^$site/dibfilter/$")
# @DEBUG_FILES@ of COMPONENT-dbg: the .debug file of each ELF file of COMPONENT.
debug_files() {
  local f id
  while IFS= read -r -d '' f; do
    head -c 4 "$f" | grep -q $'\x7fELF' || continue
    id=$(readelf -n "$f" | sed -n 's/.*Build ID: \([0-9a-f]*\)/\1/p')
    echo "./usr/lib/debug/.build-id/${id:0:2}/"
    echo "./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
  done < <(find "$work/unpacked-$1" -type f -print0)
}
for component in "${components[@]}"; do
  debs=("$debbuild/${package_of[$component]}_${version}_"*.deb)
  deb=${debs[0]}
  if [ ! -f "$deb" ]; then
    fail "no package ${package_of[$component]} was made"
    continue
  fi
  deb_of[$component]=$deb
  rm -rf "$work/unpacked-$component"
  dpkg-deb -x "$deb" "$work/unpacked-$component"
  case $component in
    *-dbg) extra=$(debug_files "${component%-dbg}") ;;
    python) extra=$python_modules ;;
    *) extra= ;;
  esac
  while IFS= read -r line; do
    case $line in
      @PYTHON_MODULES@ | @DEBUG_FILES@) [ -n "$extra" ] && echo "$extra" ;;
      *) echo "$line" ;;
    esac
  done <"$top/tests/packages/$component.list" |
    sed -e "s/@VERSION@/$version/g" -e "s/@MAJOR@/$major/g" -e "s/@CONFIG@/$config/g" \
      -e "s/@MULTIARCH@/$multiarch/g" -e "s/@DIBREAD_MAJOR@/$dibread_major/g" \
      -e "s/@DIBREAD_VERSION@/$dibread_major.$dibread_minor.0/g" | LC_ALL=C sort -u >"$work/$component.want"
  dpkg-deb -c "$deb" | awk '{print $6}' | LC_ALL=C sort >"$work/$component.have"
  if diff -u "$work/$component.want" "$work/$component.have" >"$work/$component.diff"; then
    pass
  else
    fail "$(basename "$deb") holds other files than tests/packages/$component.list:"
    sed -n '3,$p' "$work/$component.diff" | grep '^[-+]' | sed 's/^/    /'
  fi
  case $component in development | *-dbg) ;; *) dpkg-deb -x "$deb" "$unpacked" ;; esac
done
# Every library a packaged program or library needs comes from a package it
# depends on: one of these (found in its unpacked files) or the system's.
ldconfig -p >"$work/ldconfig"
for component in runtime dibread tools; do
  deb=${deb_of[$component]:-}
  [ -n "$deb" ] || continue
  depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | awk '{ print $1 }')
  while IFS= read -r -d '' f; do
    head -c 4 "$f" | grep -q $'\x7fELF' || continue
    for needed in $(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      owner=
      for other in runtime dibread; do
        if [ -n "$(find "$work/unpacked-$other/usr/lib" -name "$needed" -print -quit 2>/dev/null)" ]; then
          owner=${package_of[$other]}
        fi
      done
      [ "$owner" = "${package_of[$component]}" ] && continue  # its own
      if [ -z "$owner" ]; then
        path=$(awk -v l="$needed" '$1 == l && !found { print $NF; found = 1 }' "$work/ldconfig")
        owner=$( (dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null ||
          true) | awk -F: 'NR == 1 { print $1 }')
      fi
      if [ -z "$owner" ]; then
        fail "${f#"$work"/} needs $needed, which no installed package holds"
      elif ! grep -q -x -F "$owner" <<<"$depends"; then
        fail "${package_of[$component]} does not depend on $owner, which holds $needed"
      fi
    done
  done < <(find "$work/unpacked-$component" -type f -print0)
done
pass
# The packaged ELF files are stripped; their -dbg package has their symbols.
while IFS= read -r -d '' f; do
  head -c 4 "$f" | grep -q $'\x7fELF' || continue
  if file "$f" | grep -q 'not stripped'; then fail "${f#"$unpacked"} is not stripped"; fi
done < <(find "$unpacked" -type f -print0)
pass
# dibread.pc: the interface's version, the filter a private requirement.
pc=$work/unpacked-development/usr/lib/$multiarch/pkgconfig/dibread.pc
if grep -q -x "Version: $dibread_major.$dibread_minor" "$pc" && grep -q -x 'Requires.private: dibfilter' "$pc" &&
    grep -q -x 'Requires: ' "$pc"; then
  pass
else
  fail "dibread.pc: not Version $dibread_major.$dibread_minor with dibfilter in Requires.private alone: $(cat "$pc")"
fi
# Every control file as dpkg wants it: the library packages activate the
# ldconfig trigger and call no ldconfig themselves.
for component in runtime dibread; do
  deb=${deb_of[$component]:-}
  [ -n "$deb" ] || continue
  control=$work/control-$component
  rm -rf "$control"
  dpkg-deb -e "$deb" "$control"
  grep -q -x 'activate-noawait ldconfig' "$control/triggers" 2>/dev/null && pass ||
    fail "$(basename "$deb") does not activate the ldconfig trigger"
  if grep -l -w ldconfig "$control"/post* "$control"/pre* 2>/dev/null; then
    fail "a maintainer script of $(basename "$deb") calls ldconfig"
  fi
  [ -s "$control/shlibs" ] && pass || fail "$(basename "$deb") has no shlibs file"
done
# Only the packages: dibhost finds the library by its SONAME.
sample=$top/samples/bmp8-topdown.bmp
if [ "$("$unpacked/usr/bin/dibhost" trace --lines crc "$sample" | grep -c '^OutScanLine')" -gt 0 ]; then
  pass
else
  fail "dibhost of the unpacked packages does not decode $sample"
fi

# lintian: no error; each warning's tag explained in docs/packaging.md.
echo "== lintian"
mine=()
for component in "${components[@]}"; do
  [ -n "${deb_of[$component]:-}" ] && mine+=("${deb_of[$component]}")
done
lintian --display-level ">=warning" "${mine[@]}" >"$work/lintian.txt" 2>"$work/lintian.err" || true
sed 's/^/    /' "$work/lintian.txt"
if grep -q '^E: ' "$work/lintian.txt"; then
  fail "lintian reports errors"
else
  pass
fi
while read -r tag; do
  if grep -q -F "\`$tag\`" "$top/docs/packaging.md"; then
    pass
  else
    fail "lintian warns $tag, which docs/packaging.md does not explain"
  fi
done < <(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "$work/lintian.txt" | sort -u)
echo "lintian: $(grep -c '^E: ' "$work/lintian.txt" || true) errors, $(grep -c '^W: ' "$work/lintian.txt" || true) warnings"

# dpkg -i, then dpkg -r: as root only, and only where none of these
# packages is installed already.
echo "== dpkg -i, dpkg -r"
names=()
for component in "${components[@]}"; do names+=("${package_of[$component]}"); done
installed=$(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${names[@]}" 2>/dev/null |
  awk '$1 != "not-installed" { print $2 }' || true)
if [ "$(id -u)" -ne 0 ]; then
  echo "check-package: not root: the packages are not installed (dpkg -i needs root)"
elif [ -n "$installed" ]; then
  echo "check-package: $(echo $installed) installed already: dpkg -i / -r not tried"
else
  snapshot() {
    find /usr /etc /opt /var/lib -xdev \( -path /var/lib/dpkg -o -path /var/lib/apt \
      -o -path /var/lib/systemd -o -path /var/lib/ucf \) -prune -o -print 2>/dev/null | LC_ALL=C sort
  }
  snapshot >"$work/before.files"
  if dpkg -i "${mine[@]}" >"$work/dpkg-i.log" 2>&1; then
    pass
    [ "$(dibhost --version)" = "dibhost $version" ] && pass || fail "dibhost on the PATH: $(dibhost --version)"
    ldconfig -p | grep -q "libdibread.so.$dibread_major " && pass || fail "ldconfig does not know libdibread"
    if env -i PATH=/usr/bin:/bin /usr/bin/python3 - "$sample" "$work/installed.png" <<'PY'
import sys

import dibfilter

assert dibfilter.__file__.startswith("/usr/lib/python3/dist-packages/"), dibfilter.__file__
with dibfilter.open(sys.argv[1]) as f:
    f[0].save_png(sys.argv[2], replace=True)
PY
    then pass; else fail "python3 of the installed packages does not convert $sample"; fi
    [ "$(pkg-config --modversion dibread)" = "$dibread_major.$dibread_minor" ] && pass ||
      fail "pkg-config --modversion dibread: $(pkg-config --modversion dibread)"
    mkdir -p "$work/system-host"
    # shellcheck disable=SC2046
    if cc -std=c99 -o "$work/system-host/dib2ppm" "$top/examples/dib2ppm/dib2ppm.c" \
        $(pkg-config --cflags --libs dibfilter) && "$work/system-host/dib2ppm" --crc "$sample" >/dev/null; then
      pass
    else
      fail "dib2ppm built with pkg-config against the installed packages"
    fi
  else
    fail "dpkg -i: $(tail -5 "$work/dpkg-i.log")"
  fi
  dpkg -r "${names[@]}" >"$work/dpkg-r.log" 2>&1 || fail "dpkg -r: $(tail -5 "$work/dpkg-r.log")"
  snapshot >"$work/after.files"
  if diff "$work/before.files" "$work/after.files" >"$work/left.diff"; then
    pass
  else
    fail "dpkg -i then dpkg -r changed the files of the system:"
    sed 's/^/    /' "$work/left.diff" | head -40
  fi
  # Nothing of them left in dpkg's database either (they have no conffiles).
  dpkg --purge "${names[@]}" >"$work/dpkg-purge.log" 2>&1 || fail "dpkg --purge: $(tail -5 "$work/dpkg-purge.log")"
  left=$(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${names[@]}" 2>/dev/null |
    awk '$1 != "not-installed" { print $2 }' || true)
  [ -z "$left" ] && pass || fail "dpkg still knows $(echo $left) after dpkg --purge"
fi

# --- 5. Inside another project -------------------------------------------------------
echo "== the project inside another one (add_subdirectory, FetchContent)"
if "$top/tests/subproject_test.sh" cmake "$top" "$sample" >"$work/subproject.log" 2>&1; then
  pass
else
  fail "built inside another project:"; sed 's/^/    /' "$work/subproject.log" | tail -20
fi
grep -c '^ok: ' "$work/subproject.log" | sed 's/$/ programs of the including projects ran/'

# --- 6. The Python wheel --------------------------------------------------------------
echo "== the Python wheel"
if "$top/python/tests/wheel_test.sh" "$python" "$top" "$default" "$dibhost" \
    >"$work/wheel.log" 2>&1; then
  pass
else
  fail "the wheel:"; sed 's/^/    /' "$work/wheel.log" | tail -20
fi
tail -1 "$work/wheel.log"

echo "check-package: $checks passed, $failures failed"
[ "$failures" -eq 0 ]
