# What the scripts that run agc whole share (sourced, not run): a failure
# line, a clock, an input folder of the samples with a large DB_Name.xlsx,
# and one complete run whose files are the bytes every later run must leave.

fail() {
  echo "FAIL: $*"
  exit 1
}
now_ns() { date +%s%N; }

# fill_input INPUT_DIR SOURCE_DIR [NAME_ROWS]: the samples, and DB_Name.xlsx
# of NAME_ROWS rows (large_name_workbook.py's default without).
fill_input() {
  mkdir -p "$1"
  rm -f "$1"/*.xlsx
  cp "$2"/samples/*.xlsx "$1/"
  /usr/bin/python3 "$2/tests/large_name_workbook.py" "$1/DB_Name.xlsx" ${3:+"$3"}
}

# whole_run AGC TMP: agc run once from TMP/work into TMP/data, its files
# copied to TMP/whole; sets duration_ms.
whole_run() {
  local start
  start=$(now_ns)
  "$1" >"$2/console.txt" || fail "a single run failed: $(head -3 "$2/console.txt")"
  duration_ms=$((($(now_ns) - start) / 1000000))
  cp "$2"/data/* "$2/whole/"
}
