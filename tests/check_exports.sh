#!/usr/bin/env bash
# The shared object defines exactly the 21 exported routines, and
# VwStreamReadRecord is SODummy itself (same address).
set -euo pipefail
lib=$1
want="SODummy VwAllocProc VwDoSpecial VwFreeProc VwGetData VwGetInfo VwGetRtns VwGetSectionData VwLocalDown VwLocalUp VwSetData VwSetSectionData VwSetSoRtn VwSetUser VwStreamClose VwStreamOpen VwStreamRead VwStreamReadRecord VwStreamSection VwStreamSeek VwStreamTell"
have=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
want=$(echo $want | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$have" != "$want" ]; then
  echo "exports differ"; echo "have: $have"; echo "want: $want"; exit 1
fi
a=$(nm -D --defined-only "$lib" | awk '$3=="SODummy"{print $1}')
b=$(nm -D --defined-only "$lib" | awk '$3=="VwStreamReadRecord"{print $1}')
if [ "$a" != "$b" ]; then echo "VwStreamReadRecord ($b) is not SODummy ($a)"; exit 1; fi
echo "exports: 21 names, VwStreamReadRecord = SODummy at $a"
# The stack protector's failure calls stay inside the library.
dynamic=$(nm -D "$lib")
symbols=$(nm "$lib")
if grep ' U __stack_chk_fail' <<<"$dynamic" >/dev/null; then
  echo "__stack_chk_fail is imported: the library's own overrun policy is bypassed"; exit 1
fi
grep ' t __stack_chk_fail$' <<<"$symbols" >/dev/null || { echo "no local __stack_chk_fail"; exit 1; }
