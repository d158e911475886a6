#!/usr/bin/env bash
# Prints which folders of the filter include which, one line per folder from
# the top of the stack down, with the number of includes on each edge:
#
#   scripts/include-graph.sh [--check] [TREE]
#
# TREE is the source tree (default: this one). The stack, from the top down:
#
#   frame/                      the exported routines
#   open/ section/ lines/       the stages, side by side
#   format/                     the readers of the file formats' records
#   host/                       the host's file object and output routines
#   record/ platform/           the state record; what the system provides
#
# A folder includes only its own headers, those of the floors below it and the
# public headers (<dibfilter/...>). With --check every include that runs
# upward or sideways is printed and the status is 1.
set -euo pipefail
check=0
if [[ ${1:-} == --check ]]; then check=1; shift; fi
tree=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$tree"

# The floor of each folder; folders not listed (an older tree's) get none.
declare -A floor=([record]=0 [platform]=0 [host]=1 [format]=2
                  [open]=3 [section]=3 [lines]=3 [frame]=4)
order=(frame open section lines format host record platform)

edges=$(for dir in "${order[@]}"; do
  [[ -d $dir ]] || continue
  grep -H '^#include "' "$dir"/*.h "$dir"/*.cpp 2>/dev/null || true
done | sed -E 's|^([^/]+)/([^:]+):#include "([^/"]+)/[^"]*".*|\1 \3 \1/\2 \3|; t; d')

for dir in "${order[@]}"; do
  [[ -d $dir ]] || continue
  line=$(awk -v d="$dir" '$1 == d && $2 != d { n[$2]++ }
    END { for (t in n) printf "%s(%d) ", t, n[t] }' <<<"$edges" | tr ' ' '\n' | sort | tr '\n' ' ')
  printf '%-9s -> %s\n' "$dir/" "${line:-(nothing)}"
done

[[ $check == 1 ]] || exit 0
bad=0
while read -r from to file _; do
  [[ $from == "$to" ]] && continue
  [[ $to == dibfilter ]] && continue  # the public headers, under include/
  f=${floor[$from]:-} t=${floor[$to]:-}
  if [[ -z $f || -z $t || $t -ge $f ]]; then
    echo "upward or sideways: $file includes $to/" >&2
    bad=1
  fi
done <<<"$edges"
exit $bad
