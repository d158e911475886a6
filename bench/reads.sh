#!/usr/bin/env bash
# Reads from disk: a 6144 x 6144 RLE8 file (9 MB, dibbench's RLE8 picture)
# traced by `dibhost trace --lines none` as a whole process, from a file on
# disk (in the page cache), next to dibbench's in-memory figure for the same
# bytes (the filter through hostkit, the host touching each line), and the
# system reads the trace makes (with strace, where installed).
#
#   bench/reads.sh [--size N] [--runs R]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
size=6144 runs=15
while [ $# -gt 0 ]; do
  case $1 in
    --size) size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: bench/reads.sh [--size N] [--runs R]"; exit 2 ;;
  esac
done
"$top/scripts/setup.sh"
dir="$top/build/bench"
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DDIB_SANITIZE=OFF -DDIB_TESTS=OFF -DDIB_BENCH=ON >/dev/null
ninja -C "$dir" dibhost dibfilter dibbatch dibbench

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file=$tmp/rle8.bmp
"$dir/dibbatch" --rle8 "$file" --size "$size"
bytes=$(stat -c %s "$file")

# The fastest of R whole-process traces, in milliseconds.
best=""
for ((i = 0; i < runs; i++)); do
  start=$(date +%s%N)
  "$dir/dibhost" trace --lines none "$file" >/dev/null
  ms=$((($(date +%s%N) - start) / 1000))
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
# dibbench's stream column for the same picture, from memory.
mbs=$("$dir/dibbench" --kinds RLE8 --size "$size" --decoders stream --rounds "$runs" --fastest \
  2>/dev/null | awk '$1 == "RLE8" { v = $4 } END { print v }')
memory_us=$(awk -v b="$bytes" -v r="$mbs" 'BEGIN { printf "%.0f", b / r }')
echo "reads: ${size} x ${size} RLE8 file of $bytes bytes, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "reads: dibhost trace --lines none, whole process from disk: $((best / 1000)).$((best % 1000 / 100)) ms (fastest of $runs)"
echo "reads: in memory through hostkit (dibbench stream, fastest): $((memory_us / 1000)).$((memory_us % 1000 / 100)) ms"
awk -v a="$best" -v b="$memory_us" 'BEGIN { printf "reads: disk / memory = %.2f\n", a / b }'
if command -v strace >/dev/null; then
  strace -f -c -e trace=pread64,read -o "$tmp/strace.txt" "$dir/dibhost" trace --lines none "$file" >/dev/null
  echo "reads: system reads of the trace: $(awk '$NF == "pread64" || $NF == "read" { n += $4 } END { print n }' "$tmp/strace.txt")"
fi
