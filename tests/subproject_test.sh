#!/usr/bin/env bash
# dibfilter built inside another project (tests/subproject), both ways:
# add_subdirectory and FetchContent from the local tree. Each configures with
# the project's defaults for a subproject (no tools, no tests, no desktop,
# no install rules, no option of its own for the including project), builds
# libdibread, the shared and the static filter by their package names, and
# runs them on a sample.
#
#   subproject_test.sh CMAKE SOURCE_DIR SAMPLE
set -euo pipefail
cmake=$1 top=$2 sample=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
jobs=$(nproc 2>/dev/null || echo 2)
failures=0
for how in add_subdirectory FetchContent; do
  build=$work/$how
  if ! "$cmake" -S "$top/tests/subproject" -B "$build" "${generator[@]}" \
      -DDIBFILTER_SOURCE="$top" -DDIBFILTER_HOW="$how" >"$work/$how.log" 2>&1; then
    echo "FAILED: $how: configuring:"; tail -20 "$work/$how.log"; failures=$((failures + 1)); continue
  fi
  if ! "$cmake" --build "$build" -j "$jobs" >>"$work/$how.log" 2>&1; then
    echo "FAILED: $how: building:"; tail -20 "$work/$how.log"; failures=$((failures + 1)); continue
  fi
  "$cmake" --install "$build" --prefix "$work/$how-prefix" >>"$work/$how.log" 2>&1
  if [ -n "$(find "$work/$how-prefix" -mindepth 1 -print -quit 2>/dev/null)" ]; then
    echo "FAILED: $how: dibfilter installed files for the including project:"
    find "$work/$how-prefix" -type f | head -5; failures=$((failures + 1))
  fi
  for program in consumer_dibread consumer_shared consumer_static; do
    if "$build/$program" "$sample" >"$work/$program.out" 2>&1; then
      echo "ok: $how: $program $(head -1 "$work/$program.out")"
    else
      echo "FAILED: $how: $program: $(tail -3 "$work/$program.out")"; failures=$((failures + 1))
    fi
  done
done
echo "subproject: $failures failed"
[ "$failures" -eq 0 ]
