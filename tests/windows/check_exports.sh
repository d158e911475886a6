#!/usr/bin/env bash
# Checks the export table of dibfilter.dll as the Windows loader reads it:
# exactly the 21 routine names, VwStreamReadRecord at the same RVA as
# SODummy, no MinGW runtime DLL among the imports, and the stack protector's
# failures handled inside the DLL by its own handler.
set -euo pipefail
dll=$1
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
want="SODummy VwAllocProc VwDoSpecial VwFreeProc VwGetData VwGetInfo VwGetRtns
VwGetSectionData VwLocalDown VwLocalUp VwSetData VwSetSectionData VwSetSoRtn VwSetUser
VwStreamClose VwStreamOpen VwStreamRead VwStreamReadRecord VwStreamSection VwStreamSeek
VwStreamTell"
name=$(basename "$dll")
failed=0
problem() { echo "$name: $*"; failed=1; }

headers=$("$objdump" -p "$dll")
# "name rva" for every exported name: the name table gives each name's index
# into the export address table, which gives its RVA.
exports=$(awk '
  /^Export Address Table --/ { part = "rva"; next }
  /^\[Ordinal\/Name Pointer\] Table/ { part = "name"; next }
  /^[^\t]/ { part = "" }
  part != "" && /^\t\[/ {
    line = $0; gsub(/[][+]/, " ", line); split(line, f, " ")
    if (part == "rva") rva[f[1]] = f[4]; else name[f[1]] = f[2]
  }
  END { for (i in name) print name[i], (i in rva ? rva[i] : "none") }' <<<"$headers" | sort)

have=$(cut -d' ' -f1 <<<"$exports")
want=$(tr ' ' '\n' <<<"$want" | sed '/^$/d' | sort)
missing=$(comm -13 <(echo "$have") <(echo "$want") | tr '\n' ' ')
extra=$(comm -23 <(echo "$have") <(echo "$want") | tr '\n' ' ')
[ -z "$missing" ] || problem "exports lack: $missing"
[ -z "$extra" ] || problem "exports more than the 21 routines: $extra"
count=$(grep -c . <<<"$have" || true)
[ "$count" = 21 ] || problem "have $count exported names, want 21"

rva_of() { awk -v n="$1" '$1 == n { print $2 }' <<<"$exports"; }
a=$(rva_of SODummy)
b=$(rva_of VwStreamReadRecord)
if [ -n "$a" ] && [ "$a" != "$b" ]; then
  problem "VwStreamReadRecord at RVA 0x${b:-none}, SODummy at 0x$a: want the same routine"
fi

# A host machine has none of the compiler's runtime DLLs.
imports=$(awk '/DLL Name:/ { print $3 }' <<<"$headers")
for runtime in libssp-0.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  if grep -qix "$runtime" <<<"$imports"; then
    problem "imports $runtime, which a host does not have"
  fi
done
for hostlib in tornil.dll quessa.dll; do
  grep -qix "$hostlib" <<<"$imports" || problem "does not import $hostlib"
done

# The guard and the failure handler are the DLL's own: defined in it, not
# imported, and the handler applies the host's policy.
code=$("$objdump" -d "$dll")
if grep -q '__imp___stack_chk' <<<"$code"; then
  problem "the stack protector's guard or handler is imported: the DLL's own overrun policy is bypassed"
fi
handler=$(awk '/^[0-9a-f]+ <__stack_chk_fail>:$/ { on = 1; next } on && /^$/ { exit } on' <<<"$code")
if [ -z "$handler" ]; then
  problem "no __stack_chk_fail of its own"
elif ! grep -q '<_ZN9dibfilter18reportStackOverrunEv>' <<<"$handler"; then
  problem "__stack_chk_fail does not call dibfilter::reportStackOverrun"
fi
protected=$(grep -c 'call .*<__stack_chk_fail>' <<<"$code" || true)
[ "$protected" -gt 0 ] || problem "no routine is built with the stack protector"

[ "$failed" = 0 ] || exit 1
echo "$name exports: 21 names, VwStreamReadRecord = SODummy at RVA 0x$a;" \
  "$protected protected routines call its own __stack_chk_fail; imports:" $imports
