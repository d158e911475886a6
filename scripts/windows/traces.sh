#!/usr/bin/env bash
# Traces, Windows against Linux: every input file is traced by dibhost.exe
# under Wine and by the Linux dibhost, with lines in hex and as CRCs, once
# more stopped after every line with Tell failing, and checked for resuming;
# `info` reports on each folder, as a table and as JSON. The outputs and
# exit statuses must be the same, byte for byte (outputs in BUILD/traces).
set -euo pipefail
source "$(dirname "$0")/common.sh"
need_windows_build
linux_reference_host
collect_inputs
start_wine

echo "== traces under Wine against Linux: ${#inputs[@]} files"
out=$build/traces
rm -rf "$out"
mkdir -p "$out"
compared=0
differ=()
# run_windows ARGS...: compare's run of dibhost.exe under Wine, in its $dir,
# into its $tag.windows files, setting its windows_status.
run_windows() {
  windows_status=0
  (cd "$dir" && "$wine" "$windows_host" "$@") </dev/null >"$tag.windows" 2>"$tag.windows.err" ||
    windows_status=$?
  wine_runs=$((wine_runs + 1))
}
# compare LABEL PATH DIR ARGS...: runs both hosts in DIR (on bare file names,
# so that what they print of a name is alike); PATH names the run.
compare() {
  local label=$1 file=$2 dir=$3; shift 3
  local tag linux_status=0 windows_status=0
  tag=${file#"$top"/}
  tag=$out/$(echo "$tag" | tr '/' '_').$label
  (cd "$dir" && "$linux_host" "$@") </dev/null >"$tag.linux" 2>"$tag.linux.err" ||
    linux_status=$?
  run_windows "$@"
  compared=$((compared + 1))
  if [ "$linux_status" != "$windows_status" ]; then
    # Said aloud with what each side printed; run once more under Wine, so
    # that a run Wine itself cut short is told from a difference of ours.
    local first_status=$windows_status first_err
    first_err=$(tr -d '\r' <"$tag.windows.err" | head -3)
    run_windows "$@"
    if [ "$linux_status" = "$windows_status" ] && cmp -s "$tag.linux" "$tag.windows"; then
      echo "note: $file ($label): Windows exit status $first_status once, alike when run again;" \
        "it printed: ${first_err:-nothing}"
      return
    fi
    differ+=("$file ($label): exit status: Windows $windows_status, Linux $linux_status"
      "  windows printed: $(tr -d '\r' <"$tag.windows.err" | head -3)"
      "  linux printed:   $(head -3 "$tag.linux.err")")
  elif ! cmp -s "$tag.linux" "$tag.windows"; then
    local line
    line=$(cmp "$tag.linux" "$tag.windows" 2>&1 | sed -n 's/.* line \([0-9]*\).*/\1/p' || true)
    differ+=("$file ($label): output differs from line ${line:-?}:"
      "  windows: $(sed -n "${line:-1}p" "$tag.windows" | tr -d '\r' | cut -c1-160)"
      "  linux:   $(sed -n "${line:-1}p" "$tag.linux" | cut -c1-160)")
  fi
}
started=$(date +%s%N)
for f in "${inputs[@]}"; do
  dir=$(dirname "$f")
  base=$(basename "$f")
  compare crc "$f" "$dir" trace --lines crc "$base"
  compare hex "$f" "$dir" trace --lines hex "$base"
  compare stopped "$f" "$dir" trace --lines crc --stop-every 1 --tell-fails "$base"
  compare resume "$f" "$dir" check-resume "$base"
done
# info: all files of a folder in one run.
while IFS= read -r -d '' dir; do
  inputs_in "$dir"
  compare info "$dir" "$dir" info "${names[@]}"
  compare json "$dir" "$dir" info --json "${names[@]}"
done < <(input_dirs)
if [ ${#differ[@]} -gt 0 ]; then
  printf '%s\n' "${differ[@]}"
  fail "Windows and Linux differ (outputs in $out)"
fi
echo "$compared runs alike on Windows and Linux ($(seconds_since "$started"))"
