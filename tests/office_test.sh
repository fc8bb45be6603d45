#!/bin/bash
# The workbooks of other writers that the merge tests are built on, checked
# before anything relies on them (tests/office.py): a sample re-written by
# openpyxl, by xlsxwriter and by LibreOffice Calc loads the same records
# (agc-diff) and shows the same cells; a cell set in place in each writer's
# package changes those cells and those records only and keeps the rest of
# the package; LibreOffice reads every one of these workbooks with the cells
# openpyxl reads. Usage: office_test.sh <agc-diff> <source dir>. Exit 77:
# skipped.
set -euo pipefail

diff_tool=$(realpath "$1")
src=$2
writers=(openpyxl xlsxwriter libreoffice)
# shellcheck source=tests/office_lib.sh
source "$src/tests/office_lib.sh"

# agc-diff's status for two workbooks of DB_Task: 0 the same records, 1 not.
records_status() {
  local status=0
  "$diff_tool" --table DB_Task "$1" "$2" >"$tmp/diff.out" 2>&1 || status=$?
  echo "$status"
}

for w in "${writers[@]}"; do
  mkdir "$tmp/$w"
done
"$python" "$office" write openpyxl "$sample" "$tmp/openpyxl/DB_Task.xlsx"
"$python" "$office" write xlsxwriter "$sample" "$tmp/xlsxwriter/DB_Task.xlsx"
"$python" "$office" write libreoffice "$sample" "$tmp/libreoffice/DB_Task.xlsx"

# Cells with their types: a number written as a text loads the same record.
"$python" "$office" cells --typed "$sample" >"$tmp/sample.cells"
if [ "$(wc -l <"$tmp/sample.cells")" -lt 100 ] || ! grep -q '^F5	number	5$' "$tmp/sample.cells" ||
  ! grep -q '^J12	text	1$' "$tmp/sample.cells"; then
  fail "the sample's cells as openpyxl reads them are not DB_Task's:"; head "$tmp/sample.cells"
fi

# One number cell and one text cell (a notes column: no record changes).
edits=('F5=8' 'B4=a <b> & "c"')
printf 'F5\tnumber\t8\nB4\ttext\ta <b> & "c"\n' | sort >"$tmp/edits.expected"

for w in "${writers[@]}"; do
  book=$tmp/$w/DB_Task.xlsx
  if cmp -s "$sample" "$book"; then
    fail "$w: the re-written workbook is the sample's bytes"
  fi
  if [ "$(records_status "$sample" "$book")" != 0 ]; then
    fail "$w: the re-written workbook does not load the sample's records:"; cat "$tmp/diff.out"
  fi
  "$python" "$office" cells --typed "$book" >"$tmp/$w.cells"
  if ! diff -u "$tmp/sample.cells" "$tmp/$w.cells" >"$tmp/cells.diff"; then
    fail "$w: the re-written workbook's cells are not the sample's:"; head -20 "$tmp/cells.diff"
  fi

  # The edit: those two cells and the one record changed; the other parts kept.
  "$python" "$office" set "$book" "$tmp/$w/set.xlsx" "${edits[@]}"
  "$python" "$office" cells --typed "$tmp/$w/set.xlsx" >"$tmp/$w.set.cells"
  diff "$tmp/$w.cells" "$tmp/$w.set.cells" | sed -n 's/^> //p' | sort >"$tmp/edits.got" || true
  if ! cmp -s "$tmp/edits.expected" "$tmp/edits.got" ||
    [ "$(wc -l <"$tmp/$w.cells")" != "$(wc -l <"$tmp/$w.set.cells")" ]; then
    fail "$w: setting F5 and B4 did not change exactly those cells:"; diff "$tmp/$w.cells" "$tmp/$w.set.cells" || true
  fi
  if [ "$(records_status "$book" "$tmp/$w/set.xlsx")" != 1 ] || ! grep -q 'TargetTimes: 5 -> 8' "$tmp/diff.out"; then
    fail "$w: agc-diff does not see F5 set to 8:"; cat "$tmp/diff.out"
  fi
  if ! "$python" - "$book" "$tmp/$w/set.xlsx" <<'PY'; then
import sys, zipfile
a, b = (zipfile.ZipFile(p) for p in sys.argv[1:])
changed = [i.filename for i in a.infolist() if a.read(i.filename) != b.read(i.filename)]
same_names = [i.filename for i in a.infolist()] == [i.filename for i in b.infolist()]
sys.exit(0 if same_names and len(changed) == 1 and "worksheets/" in changed[0] else 1)
PY
    fail "$w: setting cells changed more of the package than its first worksheet"
  fi
done

# LibreOffice reads them all, in one run, as openpyxl reads them.
books=("$sample")
for w in "${writers[@]}"; do
  books+=("$tmp/$w/DB_Task.xlsx" "$tmp/$w/set.xlsx")
done
"$python" "$office" cells "${books[@]}" >"$tmp/all.cells"
if ! "$python" "$office" lo-cells "${books[@]}" >"$tmp/all.lo-cells"; then
  fail "LibreOffice did not read the workbooks"
elif ! diff -u "$tmp/all.cells" "$tmp/all.lo-cells" >"$tmp/lo.diff"; then
  fail "LibreOffice reads other cells than openpyxl:"; head -30 "$tmp/lo.diff"
fi

# A package that is no workbook: LibreOffice fails it, rather than an empty sheet.
head -c 3000 "$sample" >"$tmp/broken.xlsx"
if "$python" "$office" lo-cells "$tmp/broken.xlsx" >/dev/null 2>&1; then
  fail "lo-cells read a truncated workbook"
fi

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "the sample re-written by ${writers[*]}: the same records and cells, as openpyxl and LibreOffice read them"
