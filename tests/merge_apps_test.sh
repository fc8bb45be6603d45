#!/bin/bash
# agc-merge over the packages that other writers make (tests/office.py): for
# the sample as it is and as openpyxl, xlsxwriter and LibreOffice Calc
# re-write it, a base, ours and theirs edited in place in that writer's
# package. A clean merge (ours and theirs change different cells) exits 0
# with both sides' changes; a conflict (one cell changed on both sides)
# exits 1 with the marker in that cell and the other side's change merged.
# Each merged workbook keeps ours' package but its worksheet and shared
# strings, reads as it should with openpyxl, and opens in LibreOffice with
# the same cells, the marker's text as written.
# Usage: merge_apps_test.sh <agc-merge> <agc-diff> <source dir>. Exit 77:
# skipped.
set -euo pipefail

merge_tool=$(realpath "$1")
diff_tool=$(realpath "$2")
src=$3
writers=(sample openpyxl xlsxwriter libreoffice)
# shellcheck source=tests/office_lib.sh
source "$src/tests/office_lib.sh"

# The edits, in DB_Task's loaded columns: TargetTimes of Id 1003 (F5, 5 in
# the base) and Award of Id 1002 (H4), a text that ours' shared strings do
# not hold.
ours_edit='F5=8'
theirs_edit='H4=10001,6000;10005,1'
conflicting_edit='F5=6'
marker='<<<< ours: 8 | base: 5 | theirs: 6 >>>>'

for w in "${writers[@]}"; do
  mkdir -p "$tmp/$w"/{base,ours,theirs,theirs-conflict,clean,conflict,expected-clean,expected-conflict}
done
cp "$sample" "$tmp/sample/base/DB_Task.xlsx"
for w in openpyxl xlsxwriter libreoffice; do
  "$python" "$office" write "$w" "$sample" "$tmp/$w/base/DB_Task.xlsx"
done

merged=()
for w in "${writers[@]}"; do
  d=$tmp/$w
  "$python" "$office" set "$d/base/DB_Task.xlsx" "$d/ours/DB_Task.xlsx" "$ours_edit"
  "$python" "$office" set "$d/base/DB_Task.xlsx" "$d/theirs/DB_Task.xlsx" "$theirs_edit"
  "$python" "$office" set "$d/base/DB_Task.xlsx" "$d/theirs-conflict/DB_Task.xlsx" "$conflicting_edit" "$theirs_edit"
  "$python" "$office" set "$d/base/DB_Task.xlsx" "$d/expected-clean/DB_Task.xlsx" "$ours_edit" "$theirs_edit"
  "$python" "$office" set "$d/base/DB_Task.xlsx" "$d/expected-conflict/DB_Task.xlsx" "F5=$marker" "$theirs_edit"

  for case in clean conflict; do
    theirs=$d/theirs/DB_Task.xlsx want=0
    if [ "$case" = conflict ]; then
      theirs=$d/theirs-conflict/DB_Task.xlsx want=1
    fi
    out=$d/$case/DB_Task.xlsx
    status=0
    "$merge_tool" "$d/base/DB_Task.xlsx" "$d/ours/DB_Task.xlsx" "$theirs" -o "$out" >"$tmp/out" 2>"$tmp/err" ||
      status=$?
    if [ "$status" != "$want" ] || [ ! -f "$out" ]; then
      fail "$w, $case: agc-merge exited $status (not $want) or wrote nothing:"; cat "$tmp/out" "$tmp/err"
      continue
    fi
    merged+=("$out")
    if [ "$case" = clean ] && ! grep -q '^DB_Task: merged cleanly' "$tmp/err"; then
      fail "$w, $case: the report does not say clean:"; cat "$tmp/err"
    fi
    if [ "$case" = conflict ] && ! grep -q '^DB_Task: 1 conflict' "$tmp/err"; then
      fail "$w, $case: the report does not count one conflict:"; cat "$tmp/err"
    fi

    # Both sides' changes, as the servers load them and cell by cell.
    if [ "$case" = clean ]; then
      status=0
      "$diff_tool" "$d/expected-clean/DB_Task.xlsx" "$out" >"$tmp/diff.out" 2>&1 || status=$?
      if [ "$status" != 0 ]; then
        fail "$w, $case: the merged records are not both sides' changes (agc-diff $status):"; cat "$tmp/diff.out"
      fi
    fi
    "$python" "$office" cells --typed "$d/expected-$case/DB_Task.xlsx" >"$tmp/expected.cells"
    "$python" "$office" cells --typed "$out" >"$tmp/merged.cells"
    if ! diff -u "$tmp/expected.cells" "$tmp/merged.cells" >"$tmp/cells.diff"; then
      fail "$w, $case: the merged cells are not the expected ones:"; head -20 "$tmp/cells.diff"
    fi

    # Ours' package, but its first worksheet and shared strings.
    "$python" - "$src/tests" "$d/ours/DB_Task.xlsx" "$out" >"$tmp/parts" <<'PY'
import sys, zipfile
sys.dont_write_bytecode = True  # nothing written into the sources
sys.path.insert(0, sys.argv[1])
from office import first_sheet_part
ours, merged = (zipfile.ZipFile(p) for p in sys.argv[2:])
sheet = first_sheet_part(ours)
for name in sorted(set(merged.namelist()) - set(ours.namelist())):
    print(f"{name}: not in ours")
for name in ours.namelist():
    if name == sheet or name.endswith("/sharedStrings.xml"):
        continue
    if name not in merged.namelist():
        print(f"{name}: not in the merged package")
    elif ours.read(name) != merged.read(name):
        print(f"{name}: not ours' bytes")
PY
    if [ -s "$tmp/parts" ]; then
      fail "$w, $case: the merged package is not ours' but its worksheet and shared strings:"; cat "$tmp/parts"
    fi
  done
done

# Every merged workbook opens in LibreOffice (one run of it) with the cells
# openpyxl reads, the marker's included.
if ((${#merged[@]})); then
  "$python" "$office" cells "${merged[@]}" >"$tmp/all.cells"
  if ! "$python" "$office" lo-cells "${merged[@]}" >"$tmp/all.lo-cells"; then
    fail "LibreOffice did not open the merged workbooks"
  elif ! diff -u "$tmp/all.cells" "$tmp/all.lo-cells" >"$tmp/lo.diff"; then
    fail "LibreOffice reads other cells than openpyxl in the merged workbooks:"; head -30 "$tmp/lo.diff"
  fi
  count=$(grep -cxF "F5	$marker" "$tmp/all.lo-cells" || true)
  if [ "$count" != "${#writers[@]}" ]; then
    fail "LibreOffice reads the marker in $count merged workbooks, not ${#writers[@]}"
  fi
fi

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "agc-merge over the sample as it is and as openpyxl, xlsxwriter and LibreOffice write it: clean and conflicting merges as they should be, read by openpyxl and LibreOffice"
