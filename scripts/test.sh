#!/usr/bin/env bash
# Builds the project and runs the whole test suite twice: once as built, and
# once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# DIB_JOBS limits the parallel jobs of the builds and of ctest (default: every core).
jobs=${DIB_JOBS:-$(nproc 2>/dev/null || echo 2)}
"$top/scripts/setup.sh"

run_suite() {
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja -DDIB_WERROR=ON "$@" >/dev/null
  ninja -C "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "== tests, as built"
run_suite "$top/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests, under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$top/build/asan" -DCMAKE_BUILD_TYPE=Debug -DDIB_SANITIZE=ON
