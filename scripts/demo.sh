#!/usr/bin/env bash
# Builds the filter and the reference host, then runs the host on the
# bundled samples.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$top/build/release" dibfilter dibhost
for f in "$top"/samples/*; do
  echo "== $(basename "$f")"
  "$top/build/release/dibhost" trace --lines crc "$f"
done
