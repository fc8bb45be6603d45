#!/usr/bin/env bash
# Wall time and peak resident memory of the converter on large and hostile
# workbooks. Not a test (timings depend on the machine): it prints a table.
#
# usage: tests/hostile_measure.sh BUILD_DIR [WORK_DIR]
# BUILD_DIR is a configured and built tree (the libraries and protoc output
# are taken from it). Generated inputs go to WORK_DIR (default: a temporary
# folder, removed at the end), about 250 MB, and are reused from there.
#
# For each input, a small driver converts it as table DB_Name (column A Id,
# column B Name) into a scratch folder, exactly as the converter does for one
# catalogue entry, under /usr/bin/time -f '%e %M'.
set -euo pipefail

build=$(realpath "$1")
src=$(cd "$(dirname "$0")/.." && pwd)
if [[ -n "${2:-}" ]]; then
  work=$(realpath -m "$2")
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/agc-measure-XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

# --- The driver: one table conversion, to ./out/DB_Name.dat and .json.
cat >"$work/driver.cpp" <<'EOF'
#include <cstdio>
#include <filesystem>
#include <string>

#include "converter/catalogue.h"
#include "common/console.h"
#include "converter/schemas.h"
#include "converter/table_conversion.h"
#include "output/file_write.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  agc::register_schemas();
  agc::StdoutConsole console;
  agc::DiskWriter files;
  agc::Context ctx{console, files};
  std::filesystem::create_directories(argv[2]);
  const std::string fo = std::string(argv[2]) + "/DB_Name.dat";
  agc::Outcome outcome = agc::convert_table(*agc::find_entry("DB_Name"), argv[1], fo, ctx);
  std::printf("outcome: %s\n", outcome == agc::Outcome::kConverted ? "converted" : "failed");
  return 0;
}
EOF
g++ -std=c++20 -O2 -I"$src" -I"$build/proto" "$work/driver.cpp" -o "$work/driver" \
  "$build/libagc_core.a" "$build/libagc_xlsx.a" "$build/libagc_cell_rules.a" "$build/libagc_proto.a" \
  -lprotobuf -lzip -lexpat -rdynamic

# --- The inputs, unless an earlier run left them in WORK_DIR.
[[ -e "$work/.generated" ]] || /usr/bin/python3 - "$work" <<'EOF'
import itertools, os, random, struct, sys, zipfile, zlib

work = sys.argv[1]
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
DECL = '<?xml version="1.0" encoding="UTF-8"?>'
TYPES = DECL + ('<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                '<Default Extension="xml" ContentType="application/xml"/></Types>')
RELS = DECL + ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
BOOK = DECL + ('<workbook xmlns="%s" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
               '<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>' % MAIN)
BOOK_RELS = DECL + ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
                    '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>'
                    '</Relationships>')
SHEET_HEAD = DECL + '<worksheet xmlns="%s">' % MAIN
HEADER = ('<row r="1"><c r="A1" t="inlineStr"><is><t>Id</t></is></c><c r="B1" t="inlineStr"><is><t>Name</t></is></c></row>'
          '<row r="2"><c r="A2" t="inlineStr"><is><t>int</t></is></c><c r="B2" t="inlineStr"><is><t>string</t></is></c></row>')
FIXED = [("[Content_Types].xml", TYPES), ("_rels/.rels", RELS), ("xl/workbook.xml", BOOK), ("xl/_rels/workbook.xml.rels", BOOK_RELS)]


def package(name, sheet_pieces, sst_pieces=None, method=zipfile.ZIP_DEFLATED, level=6):
    """sheet_pieces / sst_pieces: iterables of str, streamed into the zip."""
    with zipfile.ZipFile(os.path.join(work, name), "w", method, compresslevel=level) as z:
        for part, text in FIXED:
            z.writestr(part, text)
        for part, pieces in (("xl/worksheets/sheet1.xml", sheet_pieces), ("xl/sharedStrings.xml", sst_pieces)):
            if pieces is None:
                continue
            with z.open(part, "w", force_zip64=True) as f:
                buf = []
                size = 0
                for piece in pieces:
                    buf.append(piece)
                    size += len(piece)
                    if size > 1 << 20:
                        f.write("".join(buf).encode())
                        buf, size = [], 0
                f.write("".join(buf).encode())


def sheet(rows, before=""):
    yield SHEET_HEAD + before + "<sheetData>"
    yield from rows
    yield "</sheetData></worksheet>"


def sst(items):
    yield DECL + '<sst xmlns="%s">' % MAIN
    yield from items
    yield "</sst>"


def raw_zip(name, entries):
    """entries: (part, method, crc, declared size, stored bytes); no zip64."""
    out, central = bytearray(), bytearray()
    for part, method, crc, size, data in entries:
        n = part.encode()
        off = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x21, crc, len(data), size, len(n), 0) + n + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x21, crc, len(data), size,
                               len(n), 0, 0, 0, 0, 0, off) + n
    at = len(out)
    out += central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), at, 0)
    with open(os.path.join(work, name), "wb") as f:
        f.write(out)


def bomb(name, unit, gib, declared=None):
    """A sheet part inflating to `gib` GiB of `unit`, from a few MB; after a
    full flush each 1 MiB block compresses to the same bytes."""
    block = unit * ((1 << 20) // len(unit))
    count = gib * (1 << 30) // len(block)
    prefix = (SHEET_HEAD + "<sheetData>").encode()
    suffix = b"</sheetData></worksheet>"
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    head = c.compress(prefix) + c.flush(zlib.Z_FULL_FLUSH)
    one = c.compress(block.encode()) + c.flush(zlib.Z_FULL_FLUSH)
    two = c.compress(block.encode()) + c.flush(zlib.Z_FULL_FLUSH)
    assert one == two
    stream = head + one * count + c.compress(suffix) + c.flush(zlib.Z_FINISH)
    crc = zlib.crc32(prefix)
    data = block.encode()
    for _ in range(count):
        crc = zlib.crc32(data, crc)
    crc = zlib.crc32(suffix, crc)
    size = len(prefix) + len(block) * count + len(suffix)
    entries = [(p, 0, zlib.crc32(t.encode()), len(t), t.encode()) for p, t in FIXED]
    entries.append(("xl/worksheets/sheet1.xml", 8, crc, declared if declared is not None else size, stream))
    raw_zip(name, entries)


def name_row(r, ident, name_cell):
    return '<row r="%d"><c r="A%d"><v>%d</v></c>%s</row>' % (r, r, ident, name_cell)


rng = random.Random(7)
with open(os.path.join(work, "not_a_zip.xlsx"), "w") as f:
    f.write("Id,Name\n1,a\n")
with open(os.path.join(work, "ole.xlsx"), "wb") as f:
    f.write(b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 4088)
bomb("bomb_blanks_declared.xlsx", " ", 3)
bomb("bomb_blanks_understated.xlsx", " ", 3, 4096)
bomb("bomb_rows_declared.xlsx", "<row/>", 3)
bomb("bomb_rows_understated.xlsx", "<row/>", 3, 4096)

laughs = '<!DOCTYPE sst [<!ENTITY l0 "ha">' + "".join(
    '<!ENTITY l%d "%s">' % (i, ("&l%d;" % (i - 1)) * 10) for i in range(1, 11)) + "]>"
package("billion_laughs.xlsx", sheet([HEADER, name_row(3, 1, '<c r="B3" t="s"><v>0</v></c>')]),
        [DECL + laughs + '<sst xmlns="%s"><si><t>&l10;</t></si></sst>' % MAIN])
package("nested_100000.xlsx", sheet([HEADER, '<row r="3"><c r="A3"><v>' + "<x>" * 100000 + "</x>" * 100000 + "</v></c></row>"]))
package("spans_2e9_many_rows.xlsx", sheet([HEADER] + ['<row r="%d" spans="1:2000000000"/>' % r for r in range(3, 200003)]))
package("whole_sheet_dimension.xlsx",
        sheet([HEADER, name_row(3, 9, '<c r="B3" t="inlineStr"><is><t>only</t></is></c>')], '<dimension ref="A1:XFD1048576"/>'))
package("shared_3m.xlsx", sheet([HEADER, name_row(3, 3, '<c r="B3" t="s"><v>2999999</v></c>')]),
        sst("<si><t>s%d</t></si>" % i for i in range(3000000)))
package("cell_20mb.xlsx", sheet([HEADER, name_row(3, 1, '<c r="B3" t="inlineStr"><is><t>' + "x" * (20 << 20) + "</t></is></c>")]),
        method=zipfile.ZIP_STORED)

# A first worksheet of 1,048,576 stored rows: two header rows, then data rows
# of an Id and a Name, the names from a shared-string table of 5,000.
names = ["name%04d %s" % (i, "".join(rng.choice("abcdefghij") for _ in range(6))) for i in range(5000)]
package("rows_1048576_shared.xlsx",
        sheet(itertools.chain([HEADER], (name_row(r, r, '<c r="B%d" t="s"><v>%d</v></c>' % (r, r % 5000)) for r in range(3, 1048577))),
              '<dimension ref="A1:B1048576"/>'),
        sst("<si><t>%s</t></si>" % n for n in names))
# The same with a different inline text in every row.
package("rows_1048576_inline.xlsx",
        sheet(itertools.chain([HEADER], (name_row(r, r, '<c r="B%d" t="inlineStr"><is><t>player %d %s</t></is></c>' % (r, r, names[r % 5000]))
                          for r in range(3, 1048577)))))
# Under 100 MB on disk, close to as many cell bytes as the reader keeps
# (768 MiB): texts of 650 bytes in 1,048,574 rows.
def long_text(r):
    return ("%07d" % r) + names[r % 5000] * 40 + "x" * 43
package("long_texts_1048576.xlsx",
        sheet(itertools.chain([HEADER], (name_row(r, r, '<c r="B%d" t="inlineStr"><is><t>%s</t></is></c>' % (r, long_text(r)))
                          for r in range(3, 1048577)))), level=1)
# 99 MB stored: the densest sheet of tiny cells that fits under 100 MB.
package("tiny_cells_99mb_stored.xlsx",
        sheet(itertools.chain([HEADER], ('<row r="%d">%s</row>' % (r, "<c><v>1</v></c>" * 600) for r in range(3, 10303)))),
        method=zipfile.ZIP_STORED)
open(os.path.join(work, ".generated"), "w").close()
EOF

# --- Measure.
printf '%-30s %9s %8s %8s %8s  %s\n' input "size(KB)" "wall(s)" "cpu(s)" "RSS(MB)" "outcome"
for f in "$work"/*.xlsx; do
  name=${f##*/}
  rm -rf "$work/out"
  /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$work/driver" "$f" "$work/out" >"$work/console.txt" 2>&1 || true
  read -r secs user sys kb < <(tail -1 "$work/time.txt")
  outcome=$(grep -v '^outcome:' "$work/console.txt" | head -1 | cut -c1-200 | sed "s| filename: .*||; s|^excel file open error: ||" || true)
  if grep -q '^outcome: converted' "$work/console.txt"; then
    outcome="converted: $(grep -c '"Id"' "$work/out/DB_Name.json") rows, $(stat -c %s "$work/out/DB_Name.dat") record bytes"
  elif [[ -z "$outcome" ]]; then
    outcome="ended without an outcome: $(head -1 "$work/time.txt")"
  fi
  printf '%-30s %9d %8s %8.2f %8d  %s\n' "$name" $(($(stat -c %s "$f") / 1024)) "$secs" "$(awk -v a="$user" -v b="$sys" 'BEGIN { print a + b }')" $((kb / 1024)) "$outcome"
done
