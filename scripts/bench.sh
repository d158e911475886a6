#!/usr/bin/env bash
# Builds the benchmark in Release (-O2, no sanitizers) and runs it: whole
# images through dibread against stb_image, gdk-pixbuf, Pillow and
# ImageMagick on 4096 x 4096 files, and the filter's own lines, in MB/s.
# Then the memory check: the reference host traces a 20000 x 20000 8-bit
# file (about 400 MB, written to a temporary directory and removed
# afterwards) and its peak resident memory must stay under 16 MB.
#
#   scripts/bench.sh [dibbench options]   e.g. --kinds 8-bit,RLE8 --rounds 11
#   DIB_BENCH_CPU=3 scripts/bench.sh      the benchmark held to core 3 (taskset), peers too
#   DIB_BENCH_MEMORY=0 scripts/bench.sh   leaves out the memory check
#   scripts/bench.sh --equal              every contender on equal terms (frames of one
#                                         allocator per column), the sizes 16 to 4096 and 1x65535
#   DIB_BENCH_WUFFS=/path/to/wuffs-v0.4.c scripts/bench.sh --equal   Wuffs measured too
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" libstb-dev libgdk-pixbuf-2.0-dev time python3-pil imagemagick python3-opencv
dir="$top/build/bench"
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DDIB_SANITIZE=OFF -DDIB_TESTS=OFF -DDIB_BENCH=ON "-DDIB_BENCH_WUFFS=${DIB_BENCH_WUFFS:-}" >/dev/null
ninja -C "$dir" dibbench dibhost dibfilter dibread

if [ -n "${DIB_BENCH_CPU:-}" ]; then
  "$top/scripts/setup.sh" util-linux
  taskset -c "$DIB_BENCH_CPU" "$dir/dibbench" "$@"
else
  "$dir/dibbench" "$@"
fi

[ "${DIB_BENCH_MEMORY:-1}" = 0 ] && exit 0
for a in "$@"; do [ "$a" = --equal ] && exit 0; done
limit_kb=16384
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$dir/dibbench" --write-large "$tmp/large8.bmp" --width 20000 --height 20000
/usr/bin/time -v "$dir/dibhost" trace --lines crc "$tmp/large8.bmp" >"$tmp/trace.txt" 2>"$tmp/time.txt"
rss_kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$tmp/time.txt")
lines=$(grep -c '^OutScanLine' "$tmp/trace.txt" || true)
mb=$(( $(stat -c %s "$tmp/large8.bmp") / 1000000 ))
echo
echo "memory: dibhost trace --lines crc, 20000 x 20000 8-bit file of $mb MB: $lines lines," \
  "peak resident $rss_kb kB (limit $limit_kb kB)"
if [ "$rss_kb" -ge "$limit_kb" ]; then
  echo "memory: over the limit"
  exit 1
fi
