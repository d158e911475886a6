#!/usr/bin/env bash
# The wheel, as a user of Debian's python3 meets it, offline:
# 1. `python3 -m build --wheel --no-isolation` makes the wheel (setup.py
#    builds the C libraries through CMake, or takes those of a build tree);
#    it holds the package, py.typed and the libraries beside the package.
# 2. Installed with pip into a fresh venv (--system-site-packages, for numpy
#    and Pillow), the package converts samples/bmp8-topdown.bmp with no
#    environment variable set (no DIBFILTER_LIBRARY, no LD_LIBRARY_PATH), from
#    outside the source tree, loading the wheel's own libdibread, and writes
#    the bytes of `dibhost convert`.
# 3. `python3 -m pip install --no-build-isolation .` in the source tree
#    installs the same into another fresh venv.
# Skips (77) saying which Debian package is missing.
#
#   wheel_test.sh PYTHON SOURCE_DIR [PREBUILT_BUILD_DIR] [DIBHOST]
# With PREBUILT_BUILD_DIR empty, the libraries are built from the sources.
set -euo pipefail
python=$1 top=$2 prebuilt=${3:-} dibhost=${4:-}
missing=()
"$python" -c 'import venv, ensurepip' 2>/dev/null || missing+=(python3-venv)
"$python" -c 'import setuptools' 2>/dev/null || missing+=(python3-setuptools)
"$python" -c 'import wheel' 2>/dev/null || missing+=(python3-wheel)
"$python" -c 'import build' 2>/dev/null || missing+=(python3-build)
command -v cmake >/dev/null || missing+=(cmake)
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIP: the wheel cannot be built and installed here: missing ${missing[*]} (Debian packages)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What setup.py needs of the tree, copied, so that its build/python is the
# test's own and not the working tree's.
src=$work/src
mkdir -p "$src/desktop" "$src/docs"
(cd "$top" && tar -cf - --exclude=__pycache__ CMakeLists.txt cmake filter standins dibread include \
  python/CMakeLists.txt python/dibfilter python/dibfilter-batch.1 packaging pyproject.toml setup.py \
  docs/python.md \
  desktop/option.cmake) | tar -xf - -C "$src"
unset DIBFILTER_LIBRARY PYTHONPATH LD_LIBRARY_PATH
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_WARN_SCRIPT_LOCATION=1
export PIP_ROOT_USER_ACTION=ignore
if [ -n "$prebuilt" ]; then export DIBFILTER_CMAKE_BUILD=$prebuilt; fi
failures=0
checks=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; checks=$((checks + 1)); }

# --- 1. The wheel -------------------------------------------------------------
if (cd "$src" && "$python" -m build --wheel --no-isolation --outdir "$work/dist") \
    >"$work/build.log" 2>&1; then
  pass "python3 -m build --wheel --no-isolation"
else
  tail -30 "$work/build.log"
  fail "python3 -m build --wheel --no-isolation"
  echo "the wheel: $checks passed, $failures failed"
  exit 1
fi
wheels=("$work"/dist/dibfilter-*.whl)
wheel=${wheels[0]}
contents=$("$python" -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$wheel")
for f in dibfilter/__init__.py dibfilter/py.typed dibfilter/_location.py dibfilter/batch/__main__.py \
    dibfilter/libdibread.so.1 dibfilter/libdibfilter.so.0 dibfilter/libtornil.so dibfilter/libquessa.so; do
  grep -q -x -F "$f" <<<"$contents" && pass "the wheel holds $f" || fail "the wheel lacks $f"
done
case "$(basename "$wheel")" in
  *-py3-none-linux_*.whl) pass "$(basename "$wheel") is tagged for any python3 of this platform" ;;
  *) fail "$(basename "$wheel"): not tagged py3-none-linux_*" ;;
esac

# --- 2. Installed into a fresh venv, run with no environment ----------------------
convert() {  # VENV_PYTHON OUT: converts the sample, prints where things came from
  env -i PATH=/usr/bin:/bin HOME="$work" "$1" - "$top/samples/bmp8-topdown.bmp" "$2" <<'PY'
import os
import sys

import numpy

import dibfilter
import dibfilter._library

sample, out = sys.argv[1], sys.argv[2]
with dibfilter.open(sample) as f:
    image = f[0]
    rgb = numpy.asarray(image)
    assert rgb.shape == (image.height, image.width, 3), rgb.shape
    image.save_png(out)
    assert image.to_png() == open(out, "rb").read()
assert dibfilter.__version__, "no __version__"
try:
    dibfilter.open(os.path.join(os.path.dirname(out), "no-such-file.bmp"))
except FileNotFoundError as e:
    assert isinstance(e, dibfilter.Error)
print(dibfilter.__file__)
print(dibfilter._library.lib._name)
print(dibfilter.__version__)
PY
}
check_venv() {  # VENV WHAT
  local venv=$1 what=$2 lines
  if convert "$venv/bin/python" "$work/$what.png" >"$work/$what.out" 2>"$work/$what.err"; then
    mapfile -t lines <"$work/$what.out"
  else
    lines=()
  fi
  if [ ${#lines[@]} -ne 3 ]; then
    fail "$what: converting the sample: $(tail -5 "$work/$what.err")"
    return
  fi
  pass "$what: the sample converts with no environment variable set (version ${lines[2]})"
  case "${lines[0]}" in
    "$venv"/*) pass "$what: the package is the venv's" ;;
    *) fail "$what: the package came from ${lines[0]}, not from $venv" ;;
  esac
  case "${lines[1]}" in
    "$(dirname "${lines[0]}")"/libdibread.so.1) pass "$what: libdibread is the copy beside the package" ;;
    *) fail "$what: libdibread came from ${lines[1]}" ;;
  esac
  if [ -n "$dibhost" ] && [ -x "$dibhost" ]; then
    mkdir -p "$work/dibhost-$what"
    "$dibhost" convert "$top/samples/bmp8-topdown.bmp" -o "$work/dibhost-$what" >/dev/null
    if cmp -s "$work/dibhost-$what/bmp8-topdown.png" "$work/$what.png"; then
      pass "$what: its PNG file is dibhost convert's, byte for byte"
    else
      fail "$what: its PNG file differs from dibhost convert's"
    fi
  fi
}
# The venvs are made without a pip of their own (ensurepip takes seconds):
# Debian's pip, seen through --system-site-packages, installs into the venv
# whose python runs it.
"$python" -m venv --without-pip --system-site-packages "$work/venv-wheel"
if "$work/venv-wheel/bin/python" -m pip install -q "$wheel" >"$work/pip-wheel.log" 2>&1; then
  pass "pip installs the wheel into a fresh venv"
  check_venv "$work/venv-wheel" wheel
else
  fail "pip install of the wheel: $(tail -5 "$work/pip-wheel.log")"
fi

# --- 3. pip install --no-build-isolation . ---------------------------------------
"$python" -m venv --without-pip --system-site-packages "$work/venv-source"
if (cd "$src" && "$work/venv-source/bin/python" -m pip install -q --no-build-isolation .) \
    >"$work/pip-source.log" 2>&1; then
  pass "python3 -m pip install --no-build-isolation . into a fresh venv"
  check_venv "$work/venv-source" source
else
  fail "pip install --no-build-isolation .: $(tail -5 "$work/pip-source.log")"
fi

echo "the wheel: $checks passed, $failures failed"
[ "$failures" -eq 0 ]
