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

mkdir -p "$input"
rm -f "$input"/*.xlsx
cp "$source_dir"/samples/*.xlsx "$input/"
# DB_Name: Id and Name, 400,000 rows of long texts (about 40 MB of outputs),
# as inline strings so that the workbook needs no shared-string table.
/usr/bin/python3 - "$input/DB_Name.xlsx" <<'PY'
import sys, zipfile
ns = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
parts = {
    '[Content_Types].xml': '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/></Types>',
    '_rels/.rels': '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % rel,
    'xl/workbook.xml': '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="Name" sheetId="1" r:id="rId1"/></sheets></workbook>' % (ns, rel),
    'xl/_rels/workbook.xml.rels': '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/></Relationships>' % rel,
}
rows = ['<row><c><v>Id</v></c><c><v>Name</v></c></row><row><c><v>int</v></c><c><v>string</v></c></row>']
for i in range(400000):
    rows.append('<row><c><v>%d</v></c><c t="inlineStr"><is><t>name %d %s</t></is></c></row>' % (i, i, 'x' * (i % 97)))
sheet = '<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="%s"><sheetData>%s</sheetData></worksheet>' % (ns, ''.join(rows))
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name, text in parts.items():
        z.writestr(name, text)
    z.writestr('xl/worksheets/sheet1.xml', sheet)
PY

tmp=$(mktemp -d "${TMPDIR:-/tmp}/agc-two-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/work" "$tmp/data" "$tmp/whole"
cd "$tmp/work"

fail() {
  echo "FAIL: $*"
  exit 1
}
now_ns() { date +%s%N; }

start=$(now_ns)
"$agc" >"$tmp/console.txt" || fail "a single run failed: $(head -3 "$tmp/console.txt")"
duration_ms=$((($(now_ns) - start) / 1000000))
cp "$tmp"/data/* "$tmp/whole/"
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
