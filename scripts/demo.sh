#!/usr/bin/env bash
# The main job: builds the filter and the reference host, converts every
# bundled sample into out/samples/*.png and prints what the filter reports
# about each one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$top/build/release" dibfilter dibhost
host="$top/build/release/dibhost"
jobs=$(nproc 2>/dev/null || echo 2)

echo "== converting samples/* into out/samples/"
status=0
"$host" convert "$top"/samples/* -o "$top/out/samples" --force -j "$jobs" || status=$?
(cd "$top" && ls -l out/samples/*.png)

echo
echo "== dibhost info samples/*"
(cd "$top" && "$host" info samples/*) || status=$?
exit "$status"
