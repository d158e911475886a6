#!/usr/bin/env bash
# Builds the threads test with clang and ThreadSanitizer (build/tsan, from
# the fuzz project in its thread mode) and runs it: records decoded on
# separate threads at once must neither race nor differ from one decoded alone.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/tsan"
"$top/scripts/setup.sh" clang libclang-rt-14-dev
cmake -S "$top/fuzz" -B "$build" -G Ninja -DDIB_FUZZ_TSAN=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C "$build"
echo "== threads test under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$build/dib_threads_test"
