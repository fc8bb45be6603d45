"""Table workbooks as other programs write and read them, for the tests of
the tools that take workbooks a designer saved: openpyxl, xlsxwriter and
LibreOffice Calc (headless). A table workbook's first worksheet is the
table: two header rows, then the data rows.

usage: /usr/bin/python3 office.py COMMAND ...
  write WRITER SOURCE.xlsx OUT.xlsx [SOURCE.xlsx OUT.xlsx]...
      re-writes each SOURCE's first worksheet as WRITER writes a workbook:
      openpyxl (loaded and saved), xlsxwriter (the cell values read by
      openpyxl, written one by one, strings as strings and numbers as
      numbers) or libreoffice (opened and saved by Calc; every pair in one
      run of it).
  cells [--typed] WORKBOOK.xlsx...
      the first worksheet's cells as openpyxl reads them, one line a cell
      that is not empty: "A1<TAB>text" (a backslash, tab, line feed or
      carriage return in the text as \\\\, \\t, \\n, \\r; an integral number
      without its ".0"); --typed: "A1<TAB>number<TAB>text" (or text, bool).
      With several workbooks, each one's lines follow a line
      "==> WORKBOOK <==".
  lo-cells WORKBOOK.xlsx...
      the same as LibreOffice Calc reads them: the first worksheet saved as
      UTF-8 CSV by Calc (every workbook in one run of it). A workbook Calc
      cannot open fails.
  set WORKBOOK.xlsx OUT.xlsx CELL=VALUE...
      WORKBOOK with the first worksheet's cells CELL (present in it) set to
      VALUE, a number where VALUE reads as one, else an inline text; the
      sheet's XML is edited in place and every other part of the package is
      kept, so that the result is still the writer's package.

Exit status: 0 done, 1 failed, 2 usage, 77 a program or module it needs is
missing (the test skip status).
"""
import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
from xml.etree import ElementTree
from xml.sax.saxutils import escape

SKIP = 77


def fail(message, status=1):
    print(f"office.py: {message}", file=sys.stderr)
    sys.exit(status)


def need_openpyxl():
    try:
        import openpyxl
    except ImportError:
        fail("SKIP: python3-openpyxl is not installed", SKIP)
    return openpyxl


def need_xlsxwriter():
    try:
        import xlsxwriter
    except ImportError:
        fail("SKIP: python3-xlsxwriter is not installed", SKIP)
    return xlsxwriter


def column_name(index):  # 1 -> A
    name = ""
    while index:
        index, rest = divmod(index - 1, 26)
        name = chr(ord("A") + rest) + name
    return name


def escaped(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def value_text(value):
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, float) and value.is_integer() and abs(value) < 1e15:
        return str(int(value))
    return str(value)


def first_sheet_cells(path):
    """(cell name, value) of the first worksheet's cells that are not empty,
    row by row, as openpyxl loads them (a formula's cached value)."""
    openpyxl = need_openpyxl()
    try:
        sheet = openpyxl.load_workbook(path, data_only=True).worksheets[0]
    except Exception as e:  # openpyxl raises many kinds for a broken package
        fail(f"openpyxl cannot read {path}: {e}")
    for row in sheet.iter_rows():
        for cell in row:
            if cell.value is not None and cell.value != "":
                yield cell.coordinate, cell.value


def type_name(value):
    if isinstance(value, bool):
        return "bool"
    return "number" if isinstance(value, (int, float)) else "text"


def print_blocks(paths, lines_of):
    """lines_of(path) gives (cell name, text) or (cell name, type, text)."""
    for path in paths:
        if len(paths) > 1:
            print(f"==> {path} <==")
        for name, *fields in lines_of(path):
            print("\t".join([name, *fields[:-1], escaped(fields[-1])]))


# LibreOffice ------------------------------------------------------------


def soffice_convert(sources, target, out_dir):
    """Converts every source in one headless run of Calc into out_dir;
    returns the converted paths by source. Each source is copied in under a
    name of its own (0.xlsx, 1.xlsx...) so that sources of one file name do
    not overwrite each other's results. The user profile and HOME are
    private to the run, so that runs at once do not share a profile."""
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if not soffice:
        fail("SKIP: LibreOffice Calc (libreoffice-calc-nogui) is not installed", SKIP)
    work = tempfile.mkdtemp(prefix="agc-office-")
    try:
        inputs = []
        for i, source in enumerate(sources):
            copy = os.path.join(work, f"{i}.xlsx")
            shutil.copyfile(source, copy)
            inputs.append(copy)
        home = os.path.join(work, "home")
        os.mkdir(home)
        env = dict(os.environ, HOME=home)
        env.pop("DISPLAY", None)
        extension = target.split(":", 1)[0]
        command = [soffice, f"-env:UserInstallation=file://{work}/profile", "--headless", "--norestore",
                   "--nologo", "--nodefault", "--nolockcheck", "--convert-to", target, "--outdir", out_dir, *inputs]
        try:
            run = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 timeout=300)
        except subprocess.TimeoutExpired:
            fail("LibreOffice did not finish converting in 300 s")
        results = {}
        for i, source in enumerate(sources):
            result = os.path.join(out_dir, f"{i}.{extension}")
            if not os.path.isfile(result):
                fail(f"LibreOffice did not convert {source} (status {run.returncode}): "
                     f"{(run.stdout + run.stderr).strip()}")
            results[source] = result
        return results
    finally:
        shutil.rmtree(work, ignore_errors=True)


def lo_cells(paths):
    out_dir = tempfile.mkdtemp(prefix="agc-office-csv-")
    try:
        # Comma, double quotes, UTF-8, from line 1; the first sheet.
        csvs = soffice_convert(paths, "csv:Text - txt - csv (StarCalc):44,34,76,1", out_dir)

        def lines_of(path):
            with open(csvs[path], encoding="utf-8", newline="") as f:
                for r, row in enumerate(csv.reader(f), 1):
                    for c, text in enumerate(row, 1):
                        if text != "":
                            yield f"{column_name(c)}{r}", text

        print_blocks(paths, lines_of)
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)


# Writers ----------------------------------------------------------------


def write_openpyxl(source, out):
    openpyxl = need_openpyxl()
    book = openpyxl.load_workbook(source)
    for extra in book.worksheets[1:]:
        book.remove(extra)
    book.save(out)


def write_xlsxwriter(source, out):
    openpyxl = need_openpyxl()
    xlsxwriter = need_xlsxwriter()
    sheet = openpyxl.load_workbook(source, data_only=True).worksheets[0]
    book = xlsxwriter.Workbook(out, {"strings_to_numbers": False, "strings_to_formulas": False,
                                     "strings_to_urls": False, "nan_inf_to_errors": False})
    target = book.add_worksheet(sheet.title)
    for row in sheet.iter_rows():
        for cell in row:
            value, r, c = cell.value, cell.row - 1, cell.column - 1
            if value is None:
                continue
            if isinstance(value, bool):
                target.write_boolean(r, c, value)
            elif isinstance(value, (int, float)):
                target.write_number(r, c, value)
            elif isinstance(value, str):
                target.write_string(r, c, value)
            else:
                fail(f"{source} {cell.coordinate}: a {type(value).__name__} is no table value")
    book.close()


def write(writer, pairs):
    if writer == "openpyxl":
        for source, out in pairs:
            write_openpyxl(source, out)
    elif writer == "xlsxwriter":
        for source, out in pairs:
            write_xlsxwriter(source, out)
    elif writer == "libreoffice":
        out_dir = tempfile.mkdtemp(prefix="agc-office-xlsx-")
        try:
            converted = soffice_convert([s for s, _ in pairs], 'xlsx:Calc MS Excel 2007 XML', out_dir)
            for source, out in pairs:
                shutil.move(converted[source], out)
        finally:
            shutil.rmtree(out_dir, ignore_errors=True)
    else:
        fail(f"no writer {writer}: openpyxl, xlsxwriter or libreoffice", 2)


# Editing one writer's package in place ------------------------------------

NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
      "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
      "p": "http://schemas.openxmlformats.org/package/2006/relationships"}


def first_sheet_part(package):
    book = ElementTree.fromstring(package.read("xl/workbook.xml"))
    sheet = book.find("m:sheets/m:sheet", NS)
    rel_id = sheet.get(f"{{{NS['r']}}}id")
    rels = ElementTree.fromstring(package.read("xl/_rels/workbook.xml.rels"))
    for rel in rels.findall("p:Relationship", NS):
        if rel.get("Id") == rel_id:
            target = rel.get("Target")
            return target.lstrip("/") if target.startswith("/") else "xl/" + target
    fail("the workbook names no part for its first sheet")


def set_cells(source, out, assignments):
    with zipfile.ZipFile(source) as package:
        part = first_sheet_part(package)
        xml = package.read(part).decode("utf-8")
        for assignment in assignments:
            cell, sep, value = assignment.partition("=")
            if not sep or not re.fullmatch(r"[A-Z]+[0-9]+", cell):
                fail(f"not CELL=VALUE: {assignment}", 2)
            # The cell element, self-closed or not; its attributes but the type.
            found = re.search(r'<c r="%s"((?:\s+[^>]*?)?)(/>|>.*?</c>)' % cell, xml, re.S)
            if not found:
                fail(f"{source} has no cell {cell} to set")
            attributes = re.sub(r'\s+t="[^"]*"', "", found.group(1))
            if re.fullmatch(r"-?[0-9]+(\.[0-9]+)?", value):
                element = f'<c r="{cell}"{attributes}><v>{value}</v></c>'
            else:
                element = f'<c r="{cell}"{attributes} t="inlineStr"><is><t xml:space="preserve">{escape(value)}</t></is></c>'
            xml = xml[:found.start()] + element + xml[found.end():]
        with zipfile.ZipFile(out, "w") as result:
            for info in package.infolist():
                data = xml.encode("utf-8") if info.filename == part else package.read(info.filename)
                result.writestr(info, data, compress_type=info.compress_type)


def main(args):
    if len(args) >= 4 and args[0] == "write" and len(args) % 2 == 0:
        write(args[1], list(zip(args[2::2], args[3::2])))
    elif len(args) >= 3 and args[0:2] == ["cells", "--typed"]:
        print_blocks(args[2:], lambda path: ((name, type_name(v), value_text(v))
                                             for name, v in first_sheet_cells(path)))
    elif len(args) >= 2 and args[0] == "cells":
        print_blocks(args[1:], lambda path: ((name, value_text(v)) for name, v in first_sheet_cells(path)))
    elif len(args) >= 2 and args[0] == "lo-cells":
        lo_cells(args[1:])
    elif len(args) >= 4 and args[0] == "set":
        set_cells(args[1], args[2], args[3:])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main(sys.argv[1:])
