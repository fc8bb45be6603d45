#!/usr/bin/env bash
# Two runs of the converter writing into one folder at once (a second
# double-click, two build jobs): the second starts at several moments during
# the first's writing of a large table. Afterwards every file is whole, the
# bytes both runs make, both runs succeed, and no temporary is left.
#
# usage: two_runs_test.sh AGC_BINARY INPUT_DIR SOURCE_DIR [ROUNDS]
# AGC_BINARY reads its workbooks from INPUT_DIR (agc-test-input); the script
# fills it with the samples and a large DB_Name.xlsx.
set -euo pipefail

agc=$(realpath "$1")
input=$2
source_dir=$3
rounds=${4:-8}
. "$source_dir/tests/runs_lib.sh"

fill_input "$input" "$source_dir"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/agc-two-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/work" "$tmp/data" "$tmp/whole"
cd "$tmp/work"

whole_run "$agc" "$tmp"
echo "a single run takes ${duration_ms} ms; $rounds rounds"

for ((round = 1; round <= rounds; round++)); do
  rm -f "$tmp"/data/* "$tmp"/data/.[!.]*
  # The second run starts at a moment spread over the first's run.
  delay_ms=$((duration_ms * round / (rounds + 1)))
  "$agc" >"$tmp/first.txt" &
  first=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  second_status=0
  "$agc" >"$tmp/second.txt" || second_status=$?
  first_status=0
  wait "$first" || first_status=$?
  ((first_status == 0 && second_status == 0)) ||
    fail "round $round: the runs exited with $first_status and $second_status: $(head -3 "$tmp/first.txt" "$tmp/second.txt")"
  for f in "$tmp"/whole/*; do
    cmp -s "$f" "$tmp/data/${f##*/}" || fail "round $round (second run after ${delay_ms} ms): ${f##*/} is torn"
  done
  left=$(cd "$tmp/data" && ls -A | grep -v '^DB_' || true)
  [[ -z "$left" ]] || fail "round $round: left behind: $left"
  echo "round $round: second run after ${delay_ms} ms: every file whole"
done
echo "PASS: $rounds rounds of two runs into one folder, no file torn"
