#!/usr/bin/env bash
# The package as `cmake --install` leaves it: installed into a fresh prefix,
# Debian's python3, with nothing but that prefix's site directory on its
# path, finds the package and the library there, and every sample and
# corpus file gives the pixels of dibhost convert's PNG files.
# Arguments: cmake, the build directory, the python3, the site directory
# under the prefix.
set -euo pipefail
cmake=$1 build=$2 python=$3 site=$4
tests=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
unset DIBFILTER_LIBRARY
export PYTHONPATH="$prefix/$site"
"$python" - "$prefix" <<'CHECK'
import sys

import dibfilter
import dibfilter._library

prefix = sys.argv[1]
for what, path in [("package", dibfilter.__file__), ("library", dibfilter._library.lib._name)]:
    if not path.startswith(prefix + "/"):
        sys.exit(f"the {what} came from {path}, not from the prefix {prefix}")
CHECK
exec "$python" -m pytest -q -p no:cacheprovider "$tests/test_pixels.py" "$tests/test_pillow.py"
