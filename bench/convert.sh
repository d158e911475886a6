#!/usr/bin/env bash
# The convert benchmark: a generated mixed batch of BMP files (bench/
# make_batch.cpp: photographs, drawings, screenshots, scanned pages; 8 kinds,
# 200 files) converted to PNG by `dibhost convert` and by its peers where
# they are installed: Pillow (Debian's python3-pil, timed in-process by
# bench/convert_pillow.py), gdk-pixbuf (bench/peer_gdk_convert.c) and
# ImageMagick (mogrify), the last two timed as whole processes. Each runs on
# one core and on N (dibhost -j N; Pillow in N processes; the others N
# processes over a share of the files each; ImageMagick held to one thread
# per process), in rotation, and the output sizes are summed. Then one large
# picture (16384 x 16384, 8 bits) converted with -j 1 and -j N.
#
#   bench/convert.sh [--count FILES] [--jobs N] [--runs R] [--large SIZE|0] [--keep DIR]
#
# Figures are medians of R rounds, in seconds of wall time; the machine's
# core count and load are printed with them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
count=200 jobs=6 runs=1 large=16384 keep=""
while [ $# -gt 0 ]; do
  case $1 in
    --count) count=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --large) large=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    *) echo "usage: bench/convert.sh [--count FILES] [--jobs N] [--runs R] [--large SIZE|0] [--keep DIR]"; exit 2 ;;
  esac
done

"$top/scripts/setup.sh" libgdk-pixbuf-2.0-dev imagemagick python3-pil
dir="$top/build/bench"
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DDIB_SANITIZE=OFF -DDIB_TESTS=OFF -DDIB_BENCH=ON >/dev/null
ninja -C "$dir" dibhost dibfilter dibbatch $(ninja -C "$dir" -t targets all | grep -q '^dib_gdk_convert:' && echo dib_gdk_convert)

if [ -n "$keep" ]; then
  work=$keep
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
if [ ! -d "$work/batch" ] || [ "$(ls "$work/batch" | wc -l)" != "$count" ]; then
  rm -rf "$work/batch"
  mkdir -p "$work/batch"
  "$dir/dibbatch" "$work/batch" --count "$count"
fi
files=("$work/batch"/*.bmp)
input_mb=$(du -cb "${files[@]}" | awk 'END { printf "%.0f", $1 / 1e6 }')

python=/usr/bin/python3
magick=$(command -v mogrify || true)
have_pillow=0
$python -c 'import PIL' 2>/dev/null && have_pillow=1
cores_total=$(nproc)
export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1

now() { date +%s%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b - a) / 1e9 }'; }

# run_peer NAME CORES: converts the batch into $work/out/NAME; prints seconds.
run_peer() {
  local name=$1 cores=$2 out=$work/out/$1 start
  rm -rf "$out"
  mkdir -p "$out"
  case $name in
    dibhost)
      start=$(now)
      "$dir/dibhost" convert -j "$cores" -o "$out" "${files[@]}" 2>/dev/null
      seconds "$start" "$(now)" ;;
    pillow)
      $python "$top/bench/convert_pillow.py" "$out" "$cores" "${files[@]}" | cut -d' ' -f1 ;;
    gdk-pixbuf | imagemagick)
      start=$(now)
      local k pids=()
      for ((k = 0; k < cores; k++)); do
        local share=()
        for ((i = k; i < ${#files[@]}; i += cores)); do share+=("${files[$i]}"); done
        if [ "$name" = gdk-pixbuf ]; then
          "$dir/dib_gdk_convert" "$out" "${share[@]}" 2>/dev/null &
        else
          "$magick" -path "$out" -format png "${share[@]}" 2>/dev/null &
        fi
        pids+=($!)
      done
      for p in "${pids[@]}"; do wait "$p" || true; done
      seconds "$start" "$(now)" ;;
  esac
}

peers=(dibhost)
[ "$have_pillow" = 1 ] && peers+=(pillow)
[ -x "$dir/dib_gdk_convert" ] && peers+=(gdk-pixbuf)
[ -n "$magick" ] && peers+=(imagemagick)

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times sizes pngs
for cores in 1 "$jobs"; do
  for ((round = 1; round <= runs; round++)); do
    for p in "${peers[@]}"; do
      echo "convert.sh: $p on $cores core(s), round $round ..." >&2
      times[$p/$cores]+="$(run_peer "$p" "$cores") "
      sizes[$p]=$(du -cb "$work/out/$p"/* 2>/dev/null | awk 'END { print $1 }')
      pngs[$p]=$(ls "$work/out/$p" | wc -l)
    done
  done
done

load=$(cut -d' ' -f1-3 /proc/loadavg)
cpu=$(awk -F: '/model name/ { sub(/^ */, "", $2); print $2; exit }' /proc/cpuinfo)
echo
echo "convert: $count BMP files, $input_mb MB; $cores_total cores ($cpu), load $load"
printf '%-12s %9s %9s %8s %10s %8s %8s\n' peer "1 core s" "$jobs cores" scaling "output MB" "PNGs" "t/dibhost"
d1=$(echo ${times[dibhost/1]} | tr ' ' '\n' | median)
for p in "${peers[@]}"; do
  t1=$(echo ${times[$p/1]} | tr ' ' '\n' | median)
  tn=$(echo ${times[$p/$jobs]} | tr ' ' '\n' | median)
  printf '%-12s %9.2f %9.2f %8.2f %10.2f %8d %8.2f\n' "$p" "$t1" "$tn" \
    "$(awk -v a="$t1" -v b="$tn" 'BEGIN { print a / b }')" \
    "$(awk -v s="${sizes[$p]}" 'BEGIN { print s / 1e6 }')" "${pngs[$p]}" \
    "$(awk -v a="$t1" -v b="$d1" 'BEGIN { print a / b }')"
done

[ "$large" = 0 ] && exit 0
echo
"$dir/dibbatch" --large "$work/large.bmp" --size "$large"
mb=$(( $(stat -c %s "$work/large.bmp") / 1000000 ))
for cores in 1 "$jobs"; do
  rm -rf "$work/out/large"
  start=$(now)
  "$dir/dibhost" convert -j "$cores" -o "$work/out/large" "$work/large.bmp"
  t=$(seconds "$start" "$(now)")
  eval "large_$cores=$t"
  echo "large: $large x $large 8-bit photograph ($mb MB), dibhost convert -j $cores: $t s," \
    "PNG $(( $(stat -c %s "$work/out/large/large.png") / 1000000 )) MB"
done
echo "large: -j $jobs is $(awk -v a="$large_1" -v b="$(eval echo \$large_$jobs)" 'BEGIN { printf "%.2f", a / b }') times -j 1; load $(cut -d' ' -f1-3 /proc/loadavg)"
