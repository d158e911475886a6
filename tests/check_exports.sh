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
# Beside the C library, the library needs only the host's two libraries.
# (A sanitizer build adds the sanitizers' runtimes and what they need.)
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
if grep -q -E '^lib(a|ub|t)san\.so' <<<"$needed"; then
  needed=$(grep -v -E '^(lib(a|ub|t)san|libstdc\+\+|libm|libgcc_s)\.so' <<<"$needed")
fi
needed=$(tr '\n' ' ' <<<"$needed" | sed 's/ $//')
if [ "$needed" != "libc.so.6 libquessa.so libtornil.so" ]; then
  echo "the library needs: $needed (want libc.so.6 libquessa.so libtornil.so)"; exit 1
fi
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
case "$soname" in
  libdibfilter.so.[0-9]*) echo "soname: $soname; needs: $needed" ;;
  *) echo "the library's SONAME is '$soname', not libdibfilter.so.MAJOR"; exit 1 ;;
esac
