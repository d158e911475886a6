#!/usr/bin/env bash
# dibhost convert, Windows against Linux: the files of each folder are
# converted in one batch by both hosts, four at a time; then again into the
# same folder (every PNG file exists, so each file is refused), and once
# more with --force; and the corpus's good files with 1 KiB of picture
# memory, which sends bottom-up pictures through scratch files. Exit
# statuses, the failed files and their reasons (the output folder and the
# path separators made alike) and the PNG files written must be the same,
# each PNG compared by what scripts/png_pixels.py decodes of it (size, depth,
# colour type, palette, pixel size, chunks, pixels); nothing else may be
# left in an output folder. The PNG files alike byte for byte are counted;
# those of the scratch run must all be.
set -euo pipefail
source "$(dirname "$0")/common.sh"
need_windows_build
linux_reference_host
collect_inputs
start_wine

conv=$build/convert
rm -rf "$conv"
mkdir -p "$conv/linux" "$conv/windows"
pixels="$top/scripts/png_pixels.py"
python=/usr/bin/python3  # Debian's, which scripts/windows/build.sh installs
conversions=0 pngs=0 identical=0
differ=()
# compare LABEL DIR OUT ARGS...: runs `convert -o OUT ARGS` in DIR with each
# host, into $conv/linux/OUT and $conv/windows/OUT.
compare() {
  local label=$1 dir=$2 name=$3; shift 3
  local lout=$conv/linux/$name wout=$conv/windows/$name tag=$conv/$label
  local linux_status=0 windows_status=0 f
  (cd "$dir" && "$linux_host" convert -o "$lout" "$@") </dev/null >"$tag.linux" 2>"$tag.linux.err" ||
    linux_status=$?
  (cd "$dir" && "$wine" "$windows_host" convert -o "$wout" "$@") </dev/null >"$tag.windows" \
    2>"$tag.windows.err" || windows_status=$?
  wine_runs=$((wine_runs + 1))
  conversions=$((conversions + 1))
  # Failures come in the order the jobs finish them.
  sed "s|$lout|OUT|g" "$tag.linux.err" | sort >"$tag.linux.reasons"
  tr -d '\r' <"$tag.windows.err" | tr '\\' / | sed "s|$wout|OUT|g" | sort >"$tag.windows.reasons"
  if [ "$linux_status" != "$windows_status" ]; then
    differ+=("$label: exit status: Windows $windows_status, Linux $linux_status"
      "  windows printed: $(tr -d '\r' <"$tag.windows.err" | head -3)"
      "  linux printed:   $(head -3 "$tag.linux.err")")
  fi
  if ! cmp -s "$tag.linux.reasons" "$tag.windows.reasons" || ! cmp -s "$tag.linux" "$tag.windows"; then
    differ+=("$label: the reported failures differ:"
      "$(diff "$tag.linux.reasons" "$tag.windows.reasons" | sed -n 's/^\([<>]\)/  \1/p' |
        sed 's/^  </  linux:  /; s/^  >/  windows:/' | head -6)")
  fi
  local lnames=() wnames=()
  while IFS= read -r f; do lnames+=("$f"); done < <(ls -A "$lout" 2>/dev/null | sort)
  while IFS= read -r f; do wnames+=("$f"); done < <(ls -A "$wout" 2>/dev/null | sort)
  for f in "${wnames[@]}"; do
    case $f in
      .*) differ+=("$label: left behind in the Windows output folder: $f") ;;
    esac
  done
  if [ "${lnames[*]}" != "${wnames[*]}" ]; then
    differ+=("$label: PNG files differ: Windows: ${wnames[*]:-none}; Linux: ${lnames[*]:-none}")
    return
  fi
  [ ${#lnames[@]} -gt 0 ] || return 0
  (cd "$lout" && "$python" "$pixels" "${lnames[@]}") >"$tag.linux.pixels" || true
  (cd "$wout" && "$python" "$pixels" "${wnames[@]}") >"$tag.windows.pixels" || true
  while IFS= read -r f; do differ+=("$label: not a valid PNG: $f"); done < <(
    grep -h ': error: ' "$tag.linux.pixels" "$tag.windows.pixels" || true)
  if ! cmp -s "$tag.linux.pixels" "$tag.windows.pixels"; then
    while IFS= read -r f; do differ+=("$label: $f"); done < <(
      diff "$tag.linux.pixels" "$tag.windows.pixels" | sed -n 's/^< /  linux:   /p; s/^> /  windows: /p')
  fi
  for f in "${lnames[@]}"; do
    pngs=$((pngs + 1))
    if cmp -s "$lout/$f" "$wout/$f"; then identical=$((identical + 1)); fi
  done
}
echo "== dibhost convert under Wine against Linux"
started=$(date +%s%N)
while IFS= read -r -d '' dir; do
  inputs_in "$dir"
  tag=${dir#"$top"/}
  tag=$(echo "$tag" | tr '/' '_')
  compare "$tag" "$dir" "$tag" -j 4 "${names[@]}"
  compare "$tag.again" "$dir" "$tag" -j 4 "${names[@]}"
  compare "$tag.forced" "$dir" "$tag" -j 4 --force "${names[@]}"
done < <(input_dirs)
good=()
while IFS= read -r -d '' f; do good+=("$(basename "$f")"); done < <(
  find "$corpus/g" -type f -print0 | sort -z)
compare scratch "$corpus/g" scratch -j 3 --max-memory 1K "${good[@]}"
# With 1 KiB of memory no picture is held whole: both hosts stream every one
# through zlib in the same chunks, so there the PNG files must be alike byte
# for byte (elsewhere the Linux host deflates the pictures it holds whole
# with libdeflate, and what png_pixels.py decodes is compared).
for f in $(ls -A "$conv/linux/scratch" 2>/dev/null); do
  if ! cmp -s "$conv/linux/scratch/$f" "$conv/windows/scratch/$f"; then
    differ+=("scratch: $f: the streamed PNG files are not alike byte for byte")
  fi
done
if [ ${#differ[@]} -gt 0 ]; then
  printf '%s\n' "${differ[@]}"
  fail "dibhost convert differs on Windows and Linux (outputs in $conv)"
fi
echo "$conversions conversions alike on Windows and Linux: $pngs PNG files compared," \
  "$identical alike byte for byte ($(seconds_since "$started"))"
