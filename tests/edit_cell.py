#!/usr/bin/python3
"""Edits or shows one cell of a table workbook's first worksheet, as a
designer's edit in a spreadsheet program would change it, for the tests.

  edit_cell.py IN OUT CELL NUMBER   writes IN to OUT with the number cell CELL
                                    (F5) set to NUMBER; every other part of the
                                    package, and every other byte of the
                                    worksheet, as they were. Setting a row's Id
                                    (A4) to another row's repeats that Id.
  edit_cell.py --show IN CELL       prints the text CELL holds (a shared string,
                                    an inline string or a number), nothing
                                    for an empty or missing cell.
"""
import re
import sys
import xml.etree.ElementTree as ET
import zipfile

SHEET = "xl/worksheets/sheet1.xml"
STRINGS = "xl/sharedStrings.xml"
NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def cell_pattern(cell):
    # <c r="F5" ...>...</c>, or the empty <c r="F5" .../>.
    return re.compile(rb'<c r="' + cell.encode() + rb'"([^>]*?)(/>|>(.*?)</c>)', re.S)


def edit(src, dst, cell, number):
    float(number)  # a number, or the edit is the test's mistake
    with zipfile.ZipFile(src) as zin:
        sheet = zin.read(SHEET)
        match = cell_pattern(cell).search(sheet)
        if not match:
            sys.exit(f"edit_cell.py: no cell {cell} in {src}")
        attributes = match.group(1)
        if re.search(rb'\bt="(?!n")', attributes) or b"<f" in (match.group(3) or b""):
            sys.exit(f"edit_cell.py: {cell} in {src} holds no plain number")
        new_cell = b'<c r="' + cell.encode() + b'"' + attributes + b"><v>" + number.encode() + b"</v></c>"
        sheet = sheet[: match.start()] + new_cell + sheet[match.end() :]
        with zipfile.ZipFile(dst, "w") as zout:
            for info in zin.infolist():
                data = sheet if info.filename == SHEET else zin.read(info.filename)
                zout.writestr(info, data)


def show(src, cell):
    with zipfile.ZipFile(src) as z:
        sheet = ET.fromstring(z.read(SHEET))
        strings = []
        if STRINGS in z.namelist():
            for si in ET.fromstring(z.read(STRINGS)).iter(NS + "si"):
                strings.append("".join(t.text or "" for t in si.iter(NS + "t")))
    for c in sheet.iter(NS + "c"):
        if c.get("r") != cell:
            continue
        kind = c.get("t", "n")
        if kind == "inlineStr":
            return "".join(t.text or "" for t in c.iter(NS + "t"))
        v = c.find(NS + "v")
        if v is None or v.text is None:
            return ""
        return strings[int(v.text)] if kind == "s" else v.text
    return ""


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--show":
        print(show(sys.argv[2], sys.argv[3]))
    elif len(sys.argv) == 5:
        edit(*sys.argv[1:])
    else:
        sys.exit(__doc__)
