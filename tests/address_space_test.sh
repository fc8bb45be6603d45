#!/usr/bin/env bash
# Runs the converter over the bundled samples with less and less address
# space (ulimit -v), from 64 MiB down to where little more than the program
# fits, with its workers and, from 30 MiB, also converting one table at a
# time (agc-one-worker). Whatever does not fit must become that table's own
# console lines, saying that memory ran out: an open error "out of memory
# while reading the workbook", or a fault's two lines naming std::bad_alloc;
# never another reason (a valid workbook called a damaged zip package) and
# never the end of the run. Every run exits with 0 or 1, writes no stray
# temporary, and each file it writes is whole, byte for byte what an
# unlimited run writes. Where one worker converts every table, the workers
# together must convert some: their stacks and heaps never take all the room.
#
# usage: address_space_test.sh AGC_BINARY AGC_ONE_WORKER_BINARY
# Skipped (77) for a build under a sanitizer, which reserves terabytes.
set -euo pipefail

agc=$(realpath "$1")
one_worker=$(realpath "$2")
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

# Runs PROGRAM with KIB KiB of address space; checks what it wrote and sets
# `converted` to the number of tables it converted.
run_capped() { # PROGRAM KIB LABEL
  local program=$1 kib=$2 label=$3 status=0 written=0 failed name f
  rm -f "$tmp"/data/* "$tmp"/data/.[!.]*
  (ulimit -v "$kib" && exec "$program") >"$tmp/console.txt" 2>"$tmp/stderr.txt" || status=$?
  ((status == 0 || status == 1)) || fail "$label: exit status $status: $(head -c 300 "$tmp/stderr.txt" "$tmp/console.txt")"
  [[ ! -s "$tmp/stderr.txt" ]] || fail "$label: wrote to standard error: $(head -c 300 "$tmp/stderr.txt")"
  # Only a table's own lines, each saying that memory ran out: open errors
  # and the fault's two lines (whose trace runs over several lines, each
  # beginning with a blank).
  if grep -v -e '^excel file open error: out of memory while reading the workbook filename: ' \
    -e '^cannot start the conversion: std::bad_alloc$' -e '^ panic,error=std::bad_alloc$' -e '^stack--->' -e '^  #' \
    "$tmp/console.txt" | grep -q .; then
    fail "$label: a line that does not say that memory ran out: $(head -c 300 "$tmp/console.txt")"
  fi
  for f in "$tmp"/data/* "$tmp"/data/.[!.]*; do
    [[ -e "$f" ]] || continue
    name=${f##*/}
    [[ -f "$tmp/whole/$name" ]] || fail "$label: left $name"
    cmp -s "$f" "$tmp/whole/$name" || fail "$label: $name is not whole"
    written=$((written + 1))
  done
  failed=$(grep -c -e '^excel' -e '^ panic' -e '^cannot start' "$tmp/console.txt" || true)
  if grep -q '^cannot start' "$tmp/console.txt"; then converted=0; else converted=$((60 - failed)); fi
  echo "$label: status $status, $written of 120 files written, $converted of 60 tables converted"
}

# Below 30 MiB, where little more than the program fits, only the lines and
# files are checked. From 30 MiB, one MiB apart up to 40 (where two workers'
# stacks of 8 MiB each once took all the room and left every table to fail),
# two above.
for mib in 16 20 24 28; do
  run_capped "$agc" $((mib * 1024)) "$mib MiB, the workers"
done
for mib in $(seq 30 40) $(seq 42 2 64); do
  kib=$((mib * 1024))
  run_capped "$one_worker" "$kib" "$mib MiB, one worker"
  alone=$converted
  run_capped "$agc" "$kib" "$mib MiB, the workers"
  ((alone < 60 || converted > 0)) || fail "$mib MiB: one worker converts every table, the workers none"
done
echo "PASS: no run ended but by its own status, every line said that memory ran out, every file whole"
