# What the tests of other writers' workbooks share (office_test.sh,
# merge_apps_test.sh), sourced once `src` is set: the helper that writes and
# reads them (office.py), the sample they start from, the skip where
# openpyxl, xlsxwriter or LibreOffice Calc is missing (exit 77), a
# temporary folder removed at the end, and fail(), which counts.
python=/usr/bin/python3
office=$src/tests/office.py
sample=$src/samples/DB_Task.xlsx

if ! "$python" -c 'import openpyxl, xlsxwriter' 2>/dev/null; then
  echo "SKIP: python3-openpyxl or python3-xlsxwriter is not installed"
  exit 77
fi
if ! command -v soffice >/dev/null; then
  echo "SKIP: LibreOffice Calc (libreoffice-calc-nogui) is not installed"
  exit 77
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
