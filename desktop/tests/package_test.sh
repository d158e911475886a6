#!/usr/bin/env bash
# The install component `desktop` and its Debian package:
# 1. cpack makes dibfilter-gdk-pixbuf (with the runtime package beside it);
#    its files are those of desktop.list, its Depends names the package of
#    every library its programs need, and its postinst and postrm make
#    gdk-pixbuf's loader cache again: run as dpkg runs them, with the cache
#    and the module directory pointed at the unpacked packages, the cache
#    lists the module afterwards, and no longer once it is gone.
# 2. cmake --install of the runtime and desktop components into a fresh
#    prefix: every RUNPATH is $ORIGIN-relative, and the README's way of making
#    the prefix visible (a cache made with gdk-pixbuf-query-loaders, named by
#    GDK_PIXBUF_MODULE_FILE) loads the sample through the installed module;
#    the installed thumbnailer writes its PNG file.
#
#   package_test.sh CMAKE CPACK BUILD_DIR WORK MODULEDIR VERSION QUERY_LOADERS
#                   SYSTEM_MODULEDIR PYTHON SOURCE_DIR
set -euo pipefail
# In a sanitized build the sanitizers' runtime is preloaded (LD_PRELOAD) for
# the programs that load the sanitized module only: cpack never finishes
# with it.
preload=${LD_PRELOAD:-}
unset LD_PRELOAD
with_module() { LD_PRELOAD=$preload "$@"; }
cmake=$1 cpack=$2 build=$3 work=$4 moduledir=$5 version=$6 query=$7 system_moduledir=$8
python=$9 top=${10}
here=$(cd "$(dirname "$0")" && pwd)
major=${version%%.*}
failures=0
checks=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; checks=$((checks + 1)); }
for tool in dpkg-deb readelf; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is missing (Debian: dpkg, binutils)"
    exit 77
  fi
done
if [ ! -x "$query" ]; then
  echo "SKIP: gdk-pixbuf-query-loaders is missing: $query (Debian: libgdk-pixbuf-2.0-0)"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"

# --- 1. The Debian package ----------------------------------------------------
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/packages" \
  -D "CPACK_COMPONENTS_ALL=runtime;dibread;desktop" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  fail "cpack -G DEB"
  echo "desktop_package: $checks passed, $failures failed"
  exit 1
}
debs=("$work/packages/dibfilter-gdk-pixbuf_${version}_"*.deb)
deb=${debs[0]}
runtime_debs=("$work/packages/libdibfilter${major}_${version}_"*.deb
  "$work/packages/libdibread"[0-9]*"_${version}_"*.deb)
if [ -f "$deb" ]; then pass "cpack made $(basename "$deb")"; else
  fail "no dibfilter-gdk-pixbuf package in $work/packages: $(ls "$work/packages")"
  echo "desktop_package: $checks passed, $failures failed"
  exit 1
fi
sed -e "s|@MODULEDIR@|$moduledir|g" "$here/desktop.list" | sort >"$work/want.list"
dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort >"$work/have.list"
if diff -u "$work/want.list" "$work/have.list" >"$work/list.diff"; then
  pass "its files are those of desktop.list"
else
  fail "its files are not those of desktop.list:"
  sed -n '3,$p' "$work/list.diff"
fi
[ "$(dpkg-deb -f "$deb" Package)" = dibfilter-gdk-pixbuf ] && pass "Package: dibfilter-gdk-pixbuf" ||
  fail "Package: $(dpkg-deb -f "$deb" Package)"
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in
  *"libdibfilter$major (= $version)"*) pass "it depends on libdibfilter$major (= $version)" ;;
  *) fail "Depends: $depends names no libdibfilter$major (= $version)" ;;
esac
unpacked=$work/root
mkdir -p "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
for r in "${runtime_debs[@]}"; do dpkg-deb -x "$r" "$unpacked"; done
# Every library the module and the thumbnailer need comes from a package it
# depends on, or from the runtime package.
names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
ldconfig -p >"$work/ldconfig"
for f in "$unpacked/usr/bin/dibfilter-thumbnailer" "$unpacked/usr/$moduledir/libpixbufloader-dibfilter.so"; do
  for needed in $(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    if [ -n "$(find "$unpacked" -name "$needed" -print -quit)" ]; then continue; fi
    # A sanitized build's own runtime is no dependency of a real package.
    case "$needed" in libasan.so.* | libubsan.so.*) continue ;; esac
    path=$(awk -v l="$needed" '$1 == l && !found { print $NF; found = 1 }' "$work/ldconfig")
    owner=$( (dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null || true) |
      awk -F: 'NR == 1 { print $1 }')
    if [ -z "$owner" ]; then
      fail "${f#"$unpacked"} needs $needed, which no installed package holds"
    elif grep -q -x -F "$owner" <<<"$names"; then
      pass "${f#"$unpacked"/}: $needed comes from $owner, a dependency"
    else
      fail "dibfilter-gdk-pixbuf does not depend on $owner, which holds $needed"
    fi
  done
done
control=$work/control
dpkg-deb -e "$deb" "$control"
for script in postinst postrm; do
  if [ -x "$control/$script" ] && sh -n "$control/$script"; then
    pass "$script is there, executable, and sh reads it"
  else
    fail "$script is missing, not executable or not sh"
  fi
done
grep -q -- '--update-cache' "$control/postinst" && pass "postinst runs gdk-pixbuf-query-loaders --update-cache" ||
  fail "postinst does not update the loader cache"
# As dpkg runs them, with gdk-pixbuf's cache and module directory pointed at
# the unpacked packages (gdk-pixbuf-query-loaders takes both from the
# environment) instead of the system's.
cache=$work/loaders.cache
modules=$unpacked/usr/$moduledir
GDK_PIXBUF_MODULEDIR=$modules GDK_PIXBUF_MODULE_FILE=$cache with_module "$control/postinst" configure \
  >"$work/postinst.log" 2>&1 && pass "postinst configure exits 0" || fail "postinst configure: $(cat "$work/postinst.log")"
if grep -q -F "\"$modules/libpixbufloader-dibfilter.so\"" "$cache" 2>/dev/null &&
    grep -q '"dibfilter"' "$cache"; then
  pass "after postinst, the cache lists the module"
else
  fail "after postinst, the cache does not list the module: $(cat "$cache" 2>/dev/null | head -20)"
fi
rm "$modules/libpixbufloader-dibfilter.so"
GDK_PIXBUF_MODULEDIR=$modules GDK_PIXBUF_MODULE_FILE=$cache with_module "$control/postrm" remove \
  >"$work/postrm.log" 2>&1 && pass "postrm remove exits 0" || fail "postrm remove: $(cat "$work/postrm.log")"
if grep -q '"dibfilter"' "$cache"; then
  fail "after postrm, the cache still lists the module"
else
  pass "after postrm, the cache no longer lists the module"
fi

# --- 2. A prefix install --------------------------------------------------------
prefix=$work/prefix
for component in runtime dibread desktop; do
  "$cmake" --install "$build" --component "$component" --prefix "$prefix" >>"$work/install.log"
done
module=$prefix/$moduledir/libpixbufloader-dibfilter.so
[ -f "$module" ] && pass "the module is installed into PREFIX/$moduledir" || fail "no $module"
[ -x "$prefix/bin/dibfilter-thumbnailer" ] && pass "the thumbnailer into PREFIX/bin" ||
  fail "no PREFIX/bin/dibfilter-thumbnailer"
[ -f "$prefix/share/thumbnailers/dibfilter.thumbnailer" ] &&
  pass "dibfilter.thumbnailer into PREFIX/share/thumbnailers" || fail "no dibfilter.thumbnailer"
bad=0
for f in "$module" "$prefix/bin/dibfilter-thumbnailer"; do
  for path in $(readelf -d "$f" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p' | tr ':' ' '); do
    case "$path" in
      '$ORIGIN' | '$ORIGIN/'*) ;;
      *) fail "${f#"$prefix"/} has the RUNPATH entry $path"; bad=1 ;;
    esac
  done
done
[ "$bad" = 0 ] && pass "their RUNPATHs are \$ORIGIN-relative"
# The README's way: a cache of the system's loaders and the prefix's module.
# shellcheck disable=SC2046
with_module "$query" $(find "$system_moduledir" -name '*.so' 2>/dev/null | LC_ALL=C sort) "$module" \
  >"$prefix/loaders.cache" 2>"$work/query.log"
grep -q '"dibfilter"' "$prefix/loaders.cache" && pass "gdk-pixbuf-query-loaders lists the installed module" ||
  fail "the prefix's cache lacks the module: $(cat "$work/query.log")"
if GDK_PIXBUF_MODULE_FILE=$prefix/loaders.cache with_module "$python" - "$top/samples/preview.cdr" <<'PY'
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
p = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
sys.exit(0 if (p.get_width(), p.get_height()) == (64, 48) else 1)
PY
then
  pass "with GDK_PIXBUF_MODULE_FILE=PREFIX/loaders.cache, GdkPixbuf reads the sample"
else
  fail "GdkPixbuf does not read the sample through the installed module"
fi
if env -u LD_LIBRARY_PATH "$prefix/bin/dibfilter-thumbnailer" -s 32 "$top/samples/preview.cdr" \
    "$work/thumb.png" && [ -s "$work/thumb.png" ]; then
  pass "the installed thumbnailer writes its PNG file"
else
  fail "the installed thumbnailer failed"
fi

echo "desktop_package: $checks passed, $failures failed"
[ "$failures" -eq 0 ]
