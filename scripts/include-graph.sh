#!/usr/bin/env bash
# Prints which folders include which, one line per folder from the top down,
# with the number of includes on each edge:
#
#   scripts/include-graph.sh [--check] [TREE]
#
# TREE is the source tree (default: this one). Two levels:
#
# The parts of the tree, from the top down (a part includes only its own
# headers, those of the parts below it that it is allowed, and the public
# headers <dibfilter/...> in include/):
#
#   tests/ fuzz/ bench/ examples/  the support: tests, fuzzer, benchmarks,
#                                  example hosts (anything below them)
#   desktop/ python/               front ends over libdibread: its public
#                                  header (Python loads the library itself)
#   tools/                         dibhost's command line, over the engine
#   dibread/                       the host-side engine, over the public
#                                  headers only
#   filter/                        the filter, over the public headers only
#   standins/                      stand-ins for the host's libraries
#
# The stages of the filter, inside filter/, from the top down:
#
#   frame/                      the exported routines
#   open/ section/ lines/       the stages, side by side
#   format/                     the readers of the file formats' records
#   host/                       the host's file object and output routines
#   record/ platform/           the state record; what the system provides
#
# With --check every include that runs upward or sideways is printed and the
# status is 1.
set -euo pipefail
check=0
if [[ ${1:-} == --check ]]; then check=1; shift; fi
tree=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$tree"
bad=0

# ---- The parts ---------------------------------------------------------------
parts=(tests fuzz bench examples desktop python tools dibread filter standins)
# What each part may include besides itself and <dibfilter/...>; "*": anything.
declare -A allowed=([tests]='*' [fuzz]='*' [bench]='*' [examples]='*' [desktop]=''
                    [python]='dibread' [tools]='dibread' [dibread]='' [filter]='' [standins]='')
# The filter's stages, which filter/ includes by their own names.
stages=(frame open section lines format host record platform)

# Each include of a part, as "PART TARGET FILE": TARGET is the part the
# include names (a stage of the filter counts as filter).
part_edges() {
  for part in "${parts[@]}"; do
    [[ -d $part ]] || continue
    grep -rH --include='*.h' --include='*.hpp' --include='*.c' --include='*.cpp' '^#include "' "$part" \
      2>/dev/null | sed -E 's|^([^:]+):#include "([^/"]+)/[^"]*".*|\1 \2|; t; d' |
      while read -r file target; do
        for s in "${stages[@]}"; do [[ $target == "$s" ]] && target=filter; done
        [[ $target == support ]] && target=tests  # tests/support, from inside tests/
        echo "$part $target $file"
      done
  done
  # The Python package reaches the engine through its shared library.
  if grep -qs 'libdibread' python/dibfilter/_library.py; then echo "python dibread python/dibfilter/_library.py"; fi
}
pedges=$(part_edges)

echo "parts:"
for part in "${parts[@]}"; do
  [[ -d $part ]] || continue
  line=$(awk -v d="$part" '$1 == d && $2 != d { n[$2]++ }
    END { for (t in n) printf "%s(%d) ", t, n[t] }' <<<"$pedges" | tr ' ' '\n' | sort | tr '\n' ' ')
  printf '  %-10s -> %s\n' "$part/" "${line:-(nothing)}"
done

if [[ $check == 1 ]]; then
  while read -r from to file; do
    [[ -z $from || $from == "$to" || $to == dibfilter ]] && continue
    allow=${allowed[$from]:-}
    [[ $allow == '*' ]] && continue
    ok=0
    for a in $allow; do [[ $a == "$to" ]] && ok=1; done
    if [[ $ok == 0 ]]; then
      echo "not allowed: $file includes $to/ ($from/ may include ${allow:-only itself} and <dibfilter/...>)" >&2
      bad=1
    fi
  done <<<"$pedges"
fi

# ---- The filter's stages -----------------------------------------------------
declare -A floor=([record]=0 [platform]=0 [host]=1 [format]=2
                  [open]=3 [section]=3 [lines]=3 [frame]=4)
if [[ -d filter ]]; then
  cd filter
  edges=$(for dir in "${stages[@]}"; do
    [[ -d $dir ]] || continue
    grep -H '^#include "' "$dir"/*.h "$dir"/*.cpp 2>/dev/null || true
  done | sed -E 's|^([^/]+)/([^:]+):#include "([^/"]+)/[^"]*".*|\1 \3 filter/\1/\2 \3|; t; d')

  echo "filter/:"
  for dir in "${stages[@]}"; do
    [[ -d $dir ]] || continue
    line=$(awk -v d="$dir" '$1 == d && $2 != d { n[$2]++ }
      END { for (t in n) printf "%s(%d) ", t, n[t] }' <<<"$edges" | tr ' ' '\n' | sort | tr '\n' ' ')
    printf '  %-9s -> %s\n' "$dir/" "${line:-(nothing)}"
  done

  if [[ $check == 1 ]]; then
    while read -r from to file _; do
      [[ -z $from || $from == "$to" || $to == dibfilter ]] && continue
      f=${floor[$from]:-} t=${floor[$to]:-}
      if [[ -z $f || -z $t || $t -ge $f ]]; then
        echo "upward or sideways: $file includes $to/" >&2
        bad=1
      fi
    done <<<"$edges"
  fi
fi
exit $bad
