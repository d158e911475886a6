# Sourced by the scripts of the Windows build and its checks: where the
# builds are, the MinGW-w64 tools, the test inputs, and running programs
# under Wine in the build's own prefix (BUILD/wine).
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${DIB_WINDOWS_BUILD:-$top/build/windows}
linux_build=${DIB_LINUX_BUILD:-$top/build/release}  # as scripts/test.sh builds it
objdump=x86_64-w64-mingw32-objdump
nm=x86_64-w64-mingw32-nm
dll=$build/dibfilter.dll
corpus=$top/tests/corpus/bmpsuite
me=$(basename "$0")

fail() {
  echo "$me: $*" >&2
  exit 1
}

# A check needs what scripts/windows/build.sh makes.
need_windows_build() {
  [ -f "$dll" ] && [ -f "$build/dibhost.exe" ] ||
    fail "no Windows build in $build (scripts/windows/build.sh makes it)"
}

# The Linux dibhost that the Windows one is compared with.
linux_reference_host() {
  echo "== Linux reference host ($linux_build)"
  cmake -S "$top" -B "$linux_build" -G Ninja -DDIB_WERROR=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$linux_build" dibfilter dibhost
  linux_host=$linux_build/dibhost
  windows_host=$build/dibhost.exe
}

# inputs: the test fixtures, the samples and the bmpsuite corpus (which must
# be there), in name order.
collect_inputs() {
  local set f
  for set in g b; do
    if [ -z "$(find "$corpus/$set" -type f -name '*.bmp' -print -quit 2>/dev/null)" ]; then
      fail "no corpus files in $corpus/$set (see tests/corpus/README.md)"
    fi
  done
  inputs=()
  while IFS= read -r -d '' f; do inputs+=("$f"); done < <(
    find "$top/tests/fixtures" "$top/samples" "$corpus" -type f \
      ! -name '*.trace' ! -name '*.md' -print0 | sort -z)
}

# The folders of the inputs, NUL-separated, in name order.
input_dirs() {
  printf '%s\0' "${inputs[@]}" | xargs -0 -n1 dirname | sort -u | tr '\n' '\0'
}

# names: the base names of the inputs in folder $1.
inputs_in() {
  local f
  names=()
  for f in "${inputs[@]}"; do
    if [ "$(dirname "$f")" = "$1" ]; then names+=("$(basename "$f")"); fi
  done
}

# --- Wine ------------------------------------------------------------------
wine_runs=0

# Sets up Wine: the prefix (made on the first run) and one server for every
# run of this script, ended when it ends, unless the caller holds one
# (DIB_WINE_SERVER_HELD=1, as scripts/windows.sh does for all the checks).
start_wine() {
  wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
  wineserver=${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}
  [ -x "$wine" ] || fail "no wine64 (looked for $wine)"
  export WINE=$wine WINESERVER=$wineserver
  export WINEPREFIX=$build/wine WINEARCH=win64 WINEDEBUG=-all
  # No .NET or HTML engine to offer, and no menu entries written into $HOME.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  unset DISPLAY WAYLAND_DISPLAY  # never a window, even on a desktop

  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== Wine prefix (first run): $WINEPREFIX"
    rm -rf "$WINEPREFIX"
    local boot_started
    boot_started=$(date +%s)
    if ! "$wine" wineboot --init </dev/null >"$build/wineboot.log" 2>&1 || ! "$wineserver" -w; then
      cat "$build/wineboot.log"
      fail "could not initialise the Wine prefix $WINEPREFIX"
    fi
    echo "initialised in $(($(date +%s) - boot_started)) s"
  fi
  if [ "${DIB_WINE_SERVER_HELD:-0}" != 1 ]; then
    "$wineserver" -p 2>/dev/null || true
    trap 'wine_done; "$wineserver" -k 2>/dev/null || true' EXIT
  else
    trap wine_done EXIT
  fi
}

# The Wine runs of this script are added to DIB_WINE_RUNS_FILE, when set,
# for scripts/windows.sh's count.
wine_done() {
  if [ -n "${DIB_WINE_RUNS_FILE:-}" ]; then echo "$wine_runs" >>"$DIB_WINE_RUNS_FILE"; fi
}

# run_wine NAME STATUS PROGRAM ARGS...: runs a program of the build under
# Wine and fails, naming the check, unless it ends with STATUS.
run_wine() {
  local name=$1 want=$2; shift 2
  local status=0
  # Into a file, not a pipe: Wine's service processes outlive the run and
  # would hold a pipe open.
  (cd "$build" && "$wine" "$@") </dev/null >"$build/wine-run.log" 2>&1 || status=$?
  wine_runs=$((wine_runs + 1))
  tr -d '\r' <"$build/wine-run.log" | sed '/^$/d'
  if [ "$status" != "$want" ]; then
    fail "$name: have exit status $status, want $want"
  fi
}

# Milliseconds since $1 (a date +%s%N) as seconds with one decimal.
seconds_since() {
  local ms=$((($(date +%s%N) - $1) / 1000000))
  printf '%d.%01d s' $((ms / 1000)) $((ms % 1000 / 100))
}
