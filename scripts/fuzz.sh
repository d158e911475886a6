#!/usr/bin/env bash
# Builds the fuzz target with clang (AddressSanitizer, UndefinedBehaviorSanitizer,
# libFuzzer), writes the seed corpus and fuzzes for a bounded time on the
# available cores. Fails on any finding: a crash, a broken invariant of the
# harness, a leak, a timeout or an out-of-memory.
#
#   scripts/fuzz.sh [SECONDS]      default 240
#
# Environment: DIB_FUZZ_CORPUS (default build/fuzz/corpus) keeps the corpus
# between runs; DIB_FUZZ_JOBS (default: the number of cores) the processes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-240}
jobs=${DIB_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
build="$top/build/fuzz"
corpus=${DIB_FUZZ_CORPUS:-$build/corpus}

# clang and its sanitizer and fuzzer runtimes.
"$top/scripts/setup.sh" clang libclang-rt-14-dev
cmake -S "$top/fuzz" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C "$build"

seeds="$build/seeds"
rm -rf "$seeds"
"$build/dib_fuzz_seeds" "$seeds" "$top/tests/corpus" "$top/tests/fixtures"
mkdir -p "$corpus"
# Inputs kept in the repository: the minimised seeds of earlier campaigns,
# with the inputs of fixed findings.
kept="$top/fuzz/seeds"
if [ -z "$(find "$kept" -type f -print -quit 2>/dev/null)" ]; then
  echo "fuzz.sh: no seeds in $kept"
  exit 1
fi

artifacts="$build/findings"
rm -rf "$artifacts"
mkdir -p "$artifacts"
log="$build/fuzz.log"
# Two targets, the time split between them: the filter driven by a host
# whose every choice the input makes (two thirds), and dibread over the same
# files (a third), with their corpora apart.
filter_seconds=$((seconds * 2 / 3))
dibread_seconds=$((seconds - filter_seconds))
echo "== fuzzing the filter for ${filter_seconds}s and dibread for ${dibread_seconds}s on $jobs processes (logs: $log, $log.dibread)"
status=0
# -fork keeps going after a finding and collects all of them; the exit
# status is judged from the artifacts below.
"$build/dib_fuzz" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -dict="$top/fuzz/dib.dict" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -max_total_time="$filter_seconds" -artifact_prefix="$artifacts/" \
  "$corpus" "$seeds" "$kept" >"$log" 2>&1 || status=$?
grep -E '^#[0-9]+' "$log" | tail -1 || true
mkdir -p "$corpus.dibread"
"$build/dibread_fuzz" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -dict="$top/fuzz/dib.dict" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -max_total_time="$dibread_seconds" -artifact_prefix="$artifacts/dibread-" \
  "$corpus.dibread" "$seeds" "$kept" >"$log.dibread" 2>&1 || status=$?
grep -E '^#[0-9]+' "$log.dibread" | tail -1 || true

findings=$(find "$artifacts" -type f | wc -l)
if [ "$findings" -ne 0 ]; then
  echo "== $findings finding(s) in $artifacts:"
  for f in "$artifacts"/*; do
    echo "-- $f"
    target=$build/dib_fuzz
    case $(basename "$f") in dibread-*) target=$build/dibread_fuzz ;; esac
    "$target" "$f" 2>&1 | grep -E 'dibfuzz: fault|ERROR: |SUMMARY|^    #[0-9]+ .* in dib' | head -8 || true
  done
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "== the fuzzer ended with status $status"
  tail -20 "$log"
  exit 1
fi
echo "== no findings"
