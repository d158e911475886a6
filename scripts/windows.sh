#!/usr/bin/env bash
# The 64-bit Windows build and its checks, one script of scripts/windows/
# per job, in order:
#   build.sh        cross-builds dibfilter.dll (with tornil.dll, quessa.dll,
#                   dibhost.exe and the check programs) with MinGW-w64 into
#                   build/windows (or $DIB_WINDOWS_BUILD)
#   exports.sh      the export table, and no runtime DLL imported
#   wine_checks.sh  under Wine, in a private prefix (BUILD/wine): loading,
#                   the stack-overrun policy, the converter's file calls
#   traces.sh       dibhost.exe's traces, resume checks and info reports on
#                   every test file against the Linux dibhost's (built in
#                   build/release, or $DIB_LINUX_BUILD), byte for byte
#   convert.sh      dibhost.exe convert against the Linux dibhost's
#   install.sh      the install (tests/packages/windows.list), and
#                   examples/dib2ppm built against it, under Wine against the
#                   Linux dibhost
# Each can be run on its own once build.sh has run.
set -euo pipefail
here=$(cd "$(dirname "$0")/windows" && pwd)
source "$here/common.sh"

"$here/build.sh"
"$here/exports.sh"

# One Wine server for the checks that follow, ended when this script ends;
# they report their Wine runs for the count below.
start_wine
trap '"$wineserver" -k 2>/dev/null || true' EXIT
export DIB_WINE_SERVER_HELD=1 DIB_WINE_RUNS_FILE=$build/wine-runs.count
: >"$DIB_WINE_RUNS_FILE"
started=$(date +%s%N)
"$here/wine_checks.sh"
"$here/traces.sh"
"$here/convert.sh"
"$here/install.sh"
runs=0
while read -r n; do runs=$((runs + n)); done <"$DIB_WINE_RUNS_FILE"
echo "windows: all checks passed ($runs Wine runs, $(seconds_since "$started"))"
