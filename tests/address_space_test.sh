#!/usr/bin/env bash
# Runs the converter over the bundled samples with less and less address
# space (ulimit -v), down to where little more than the program fits. Whatever
# does not fit must become that table's own console lines ("out of memory"
# open errors, or a fault's two lines), never the end of the run: every run
# exits with 0 or 1, writes no stray temporary, and each file it writes is
# whole, byte for byte what an unlimited run writes.
#
# usage: address_space_test.sh AGC_BINARY
# Skipped (77) for a build under a sanitizer, which reserves terabytes.
set -euo pipefail

agc=$(realpath "$1")
# (grep reads all of nm's output: with -q, nm's broken pipe would fail the test.)
if { nm "$agc" 2>/dev/null; nm -D "$agc" 2>/dev/null; } | grep -e __asan_init -e __tsan_init >/dev/null; then
  echo "SKIP: a sanitizer build cannot run under an address-space limit"
  exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/agc-as-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/work" "$tmp/data" "$tmp/whole"
cd "$tmp/work"

fail() {
  echo "FAIL: $*"
  exit 1
}

"$agc" >"$tmp/console.txt" || fail "the unlimited run failed: $(head -3 "$tmp/console.txt")"
cp "$tmp"/data/DB_* "$tmp/whole/"

for kib in 16000 20000 24000 28000 32000 36000 40000 48000 64000; do
  rm -f "$tmp"/data/* "$tmp"/data/.[!.]*
  status=0
  (ulimit -v "$kib" && exec "$agc") >"$tmp/console.txt" 2>"$tmp/stderr.txt" || status=$?
  ((status == 0 || status == 1)) || fail "$kib KiB: exit status $status: $(head -c 300 "$tmp/stderr.txt" "$tmp/console.txt")"
  [[ ! -s "$tmp/stderr.txt" ]] || fail "$kib KiB: wrote to standard error: $(head -c 300 "$tmp/stderr.txt")"
  # Only a table's own lines: open errors and the fault's two lines (whose
  # trace runs over several lines, each beginning with a blank).
  if grep -v -e '^excel file open error: out of memory while reading the workbook filename: ' -e '^cannot start the conversion: ' \
    -e '^ panic,error=' -e '^stack--->' -e '^  #' "$tmp/console.txt" | grep -q .; then
    fail "$kib KiB: unexpected console lines: $(head -c 300 "$tmp/console.txt")"
  fi
  written=0
  for f in "$tmp"/data/* "$tmp"/data/.[!.]*; do
    [[ -e "$f" ]] || continue
    name=${f##*/}
    [[ -f "$tmp/whole/$name" ]] || fail "$kib KiB: left $name"
    cmp -s "$f" "$tmp/whole/$name" || fail "$kib KiB: $name is not whole"
    written=$((written + 1))
  done
  echo "$kib KiB: status $status, $written of 120 files written, $(grep -c -e '^excel' -e '^ panic' "$tmp/console.txt") failure lines"
done
echo "PASS: no run ended but by its own status, every file whole"
