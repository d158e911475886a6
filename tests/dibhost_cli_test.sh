#!/usr/bin/env bash
# The dibhost command line: exit statuses, and what goes to standard output
# and standard error. Arguments: the dibhost program, a BMP file to drive.
set -uo pipefail
dibhost=$1
sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'hello world, not an image\n' >"$work/text"
failures=0

# check NAME STATUS STDOUT STDERR -- COMMAND...
#   STDOUT: empty | any | a text the output must begin with
#   STDERR: the number of lines, or "any"; then optionally a text it must contain
check() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4 want_err_text=""
  shift 4
  if [ "$1" != "--" ]; then want_err_text=$1; shift; fi
  shift
  "$@" >"$work/out" 2>"$work/err"
  local status=$?
  local err_lines
  err_lines=$(wc -l <"$work/err")
  local bad=""
  [ "$status" = "$want_status" ] || bad+=" status: have $status, want $want_status;"
  case $want_out in
    empty) [ -s "$work/out" ] && bad+=" stdout: have $(wc -c <"$work/out") bytes, want none;" ;;
    any) ;;
    *) [ "$(head -c ${#want_out} "$work/out")" = "$want_out" ] ||
         bad+=" stdout: have '$(head -n 1 "$work/out")', want it to begin '$want_out';" ;;
  esac
  [ "$want_err" = any ] || [ "$err_lines" = "$want_err" ] ||
    bad+=" stderr: have $err_lines lines, want $want_err;"
  if [ -n "$want_err_text" ] && ! grep -qF -- "$want_err_text" "$work/err"; then
    bad+=" stderr: have '$(head -n 1 "$work/err")', want it to contain '$want_err_text';"
  fi
  if [ -n "$bad" ]; then
    echo "FAIL $name:$bad"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check "no command" 2 empty 1 -- "$dibhost"
check "unknown command" 2 empty 1 "frobnicate" -- "$dibhost" frobnicate
check "help" 0 "usage: dibhost" 0 -- "$dibhost" --help
check "help of trace" 0 "usage: dibhost trace" 0 -- "$dibhost" trace --help
check "version" 0 "dibhost " 0 -- "$dibhost" --version
check "trace without FILE" 2 empty 1 "FILE" -- "$dibhost" trace
check "two FILEs" 2 empty 1 -- "$dibhost" trace "$sample" "$sample"
check "unknown option" 2 empty 1 "--bogus" -- "$dibhost" trace --bogus "$sample"
check "missing value" 2 empty 1 "--type" -- "$dibhost" trace "$sample" --type
check "type not a number" 2 empty 1 "--type" -- "$dibhost" trace --type abc "$sample"
check "type too large" 2 empty 1 -- "$dibhost" trace --type 65536 "$sample"
check "negative stop-every" 2 empty 1 -- "$dibhost" trace --stop-every -1 "$sample"
check "max-lines with trailing text" 2 empty 1 -- "$dibhost" trace --max-lines 10x "$sample"
check "offset too large" 2 empty 1 -- "$dibhost" trace --offset 4294967296 "$sample"
check "lines format" 2 empty 1 "--lines" -- "$dibhost" trace --lines base64 "$sample"
check "missing file" 1 empty 1 "$work/missing: No such file or directory" -- \
  "$dibhost" trace "$work/missing"
check "file name with control characters, escaped" 1 empty 1 'bad\x0aname\x1b[31m\\: No such' -- \
  "$dibhost" trace "$work/bad
name$(printf '\033')[31m\\"
cp "$sample" "$work/tab	name.bmp"
check "info table with a control character in a name" 0 "file " 0 -- "$dibhost" info "$work/tab	name.bmp"
grep -qF 'tab\x09name.bmp' "$work/out" || { echo "FAIL info table: the name is not escaped"; failures=$((failures + 1)); }
check "directory" 1 empty 1 "$work: is a directory" -- "$dibhost" trace "$work"
check "type cannot be told" 1 empty 1 "--type" -- "$dibhost" trace "$work/text"
check "offset past the end" 1 empty 1 "past the end" -- "$dibhost" trace --offset 100000 "$sample"
check "filter missing" 1 empty 1 "$work/none.so" -- "$dibhost" trace --filter "$work/none.so" "$sample"
check "library without VwGetRtns" 1 empty 1 "VwGetRtns" -- \
  "$dibhost" trace --filter "$(dirname "$dibhost")/libtornil.so" "$sample"
check "trace" 0 "> VwStreamOpen 1500" 0 -- "$dibhost" trace "$sample"
check "trace with every option" 0 "> VwStreamOpen 1500" 0 -- \
  "$dibhost" trace --type 1500 --offset 0 --lines crc --stop-every 0x3 --option 1 \
  --no-host-values --tell-fails --max-lines 5 --filter "$(dirname "$dibhost")/libdibfilter.so" \
  -- "$sample"
check "type refused by the filter still exits 0" 0 "> VwStreamOpen -1" 0 -- \
  "$dibhost" trace --type 65535 "$sample"
check "check-resume" 0 "$sample: checked" 0 -- "$dibhost" check-resume "$sample"
check "check-resume, missing file" 1 empty 1 -- "$dibhost" check-resume "$work/missing"
check "check-resume, unknown option" 2 empty 1 -- "$dibhost" check-resume "$sample" --lines hex
check "check-resume beyond a bound" 1 empty 1 "too large to check: 8 lines in the images up to this one, above the limit of 1 per file (--max-lines N raises it)" -- \
  "$dibhost" check-resume --max-lines 1 "$sample"
check "check-resume, bad byte count" 2 empty 1 "--max-line-bytes" -- \
  "$dibhost" check-resume --max-line-bytes 1T "$sample"
check "check-resume within the bounds" 0 "$sample: checked" 0 -- \
  "$dibhost" check-resume --max-lines 8 --max-line-bytes 128 "$sample"

[ "$failures" = 0 ] || { echo "$failures failed"; exit 1; }
