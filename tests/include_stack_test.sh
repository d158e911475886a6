#!/usr/bin/env bash
# scripts/include-graph.sh --check over small made-up trees: a tree whose
# folders include only downward passes; an include that runs upward, one
# between two stages and one into a folder outside the stack each fail it.
set -euo pipefail
graph=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A tree with one header a folder, each including the floor below it.
make_tree() {
  local tree=$1
  mkdir -p "$tree"/filter/{record,platform,host,format,open,section,lines,frame} "$tree"/dibread \
    "$tree"/tools
  echo '#include "dibfilter/dibread.h"' >"$tree/dibread/e.h"
  echo '#include "dibread/e.h"' >"$tree/tools/t.cpp"
  echo '#include "dibfilter/dibfilter.h"' >"$tree/filter/record/r.h"
  echo '#include "record/r.h"' >"$tree/filter/host/h.h"
  echo '#include "host/h.h"' >"$tree/filter/format/f.h"
  for stage in open section lines; do echo '#include "format/f.h"' >"$tree/filter/$stage/s.h"; done
  printf '#include "lines/s.h"\n#include "platform/p.h"\n' >"$tree/filter/frame/x.cpp"
  echo '#pragma once' >"$tree/filter/platform/p.h"
}

expect() {
  local want=$1 what=$2 tree=$3
  if "$graph" --check "$tree" >/dev/null 2>"$work/err"; then have=pass; else have=fail; fi
  if [[ $have != "$want" ]]; then
    echo "$what: have $have, want $want"; cat "$work/err"; exit 1
  fi
}

make_tree "$work/clean"
expect pass "folders including downward" "$work/clean"

make_tree "$work/up"
echo '#include "frame/x.h"' >>"$work/up/filter/host/h.h"
expect fail "host/ including frame/" "$work/up"

make_tree "$work/record"
echo '#include "host/h.h"' >>"$work/record/filter/record/r.h"
expect fail "record/ including host/" "$work/record"

make_tree "$work/sideways"
echo '#include "open/s.h"' >>"$work/sideways/filter/lines/s.h"
expect fail "lines/ including open/" "$work/sideways"

make_tree "$work/outside"
echo '#include "tools/dibhost/driver.h"' >>"$work/outside/filter/section/s.h"
expect fail "section/ including tools/" "$work/outside"
make_tree "$work/engine-up"
echo '#include "tools/t.h"' >>"$work/engine-up/dibread/e.h"
expect fail "dibread/ including tools/" "$work/engine-up"

make_tree "$work/engine-into-filter"
echo '#include "frame/exports.h"' >>"$work/engine-into-filter/dibread/e.h"
expect fail "dibread/ including the filter's stages" "$work/engine-into-filter"

echo "include-graph.sh --check: every case as expected"
