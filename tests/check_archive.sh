#!/usr/bin/env bash
# The static library hosts link (the installed libdibfilter.a), by its
# symbols:
# - exactly the routines of cmake/dibfilter.map are global and defined;
# - no __stack_chk_fail is defined in it (a host's own stays its C
#   library's), and the filter's frames call its own handler, local there;
# - no test seam (DibPlatform*) is in it at all.
#
#   check_archive.sh ARCHIVE MAP [NM] [OBJDUMP]
set -euo pipefail
archive=$1 map=$2 nm=${3:-nm} objdump=${4:-objdump}
failures=0
fail() { echo "check_archive: $archive: $*"; failures=$((failures + 1)); }
want=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$map" | LC_ALL=C sort)
have=$("$nm" -g --defined-only "$archive" | awk 'NF == 3 { print $3 }' | LC_ALL=C sort)
if [ "$want" != "$have" ]; then
  fail "its global symbols are not the $(wc -l <<<"$want") routines of $(basename "$map"):"
  diff <(echo "$want") <(echo "$have") | sed -n 's/^[<>]/    &/p'
fi
bad=$("$nm" -g --defined-only "$archive" | awk 'NF == 3 && $2 != "T" { print }')
[ -z "$bad" ] || fail "global symbols that are not routines: $bad"
defined=$("$nm" --defined-only "$archive" | awk '$3 == "__stack_chk_fail"')
[ -z "$defined" ] || fail "it defines __stack_chk_fail: $defined"
seams=$("$nm" -a "$archive" | grep -E 'DibPlatform(FailAllocation|AllocationCount|LiveBlocks|LastException)' || true)
[ -z "$seams" ] || fail "it holds the test seam: $seams"
relocations=$("$objdump" -r "$archive")
if grep -q '__stack_chk_fail' <<<"$relocations"; then
  fail "its code calls __stack_chk_fail, which is the host's"
fi
if ! grep -q 'dibfilter_stack_guard_failed' <<<"$relocations"; then
  fail "no frame of the filter calls its own handler of a damaged stack guard"
fi
echo "check_archive: $(wc -l <<<"$have") global symbols, $failures problems"
[ "$failures" -eq 0 ]
