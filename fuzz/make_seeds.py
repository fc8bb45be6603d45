#!/usr/bin/python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Seeds are small (under 4 KB each) and show the shapes that spreadsheet
programs and libraries write. Inputs that a fuzzer found are added beside
them by hand, under names that say what they caught; this script never
removes files, it only (re)writes its own seeds.
"""
import io
import os
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
STRICT = "http://purl.oclc.org/ooxml/spreadsheetml/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
STRICT_REL = "http://purl.oclc.org/ooxml/officeDocument/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
TYPES = (DECL + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="xml" ContentType="application/xml"/></Types>')


def rels(entries, ns=PKG):
    body = "".join('<Relationship Id="%s" Type="%s/%s" Target="%s"/>' % e for e in entries)
    return DECL + '<Relationships xmlns="%s">%s</Relationships>' % (ns, body)


def workbook(sheets, ns=MAIN, rel_ns=REL, prefix=""):
    p = prefix + ":" if prefix else ""
    xmlns = 'xmlns%s="%s"' % (":" + prefix if prefix else "", ns)
    body = "".join('<%ssheet name="%s" sheetId="%s" %sr:id="%s"/>' % (p, n, i, extra, r) for n, i, r, extra in sheets)
    return DECL + '<%sworkbook %s xmlns:r="%s"><%ssheets>%s</%ssheets></%sworkbook>' % (
        p, xmlns, rel_ns, p, body, p, p)


def sheet(rows, before="", ns=MAIN, prefix=""):
    p = prefix + ":" if prefix else ""
    xmlns = 'xmlns%s="%s"' % (":" + prefix if prefix else "", ns)
    return DECL + "<%sworksheet %s>%s<%ssheetData>%s</%ssheetData></%sworksheet>" % (
        p, xmlns, before, p, rows, p, p)


def sst(items, ns=MAIN):
    return DECL + '<sst xmlns="%s" count="%d" uniqueCount="%d">%s</sst>' % (ns, len(items), len(items), "".join(items))


def package(sheet_parts, shared=None, book_part="xl/workbook.xml", target_prefix="", off_rel=REL, ns=MAIN,
            rel_ns=REL, sheet_entries=None):
    """sheet_parts: list of worksheet XML; the workbook lists them in order."""
    folder = book_part.rsplit("/", 1)[0]
    parts = {"[Content_Types].xml": TYPES}
    parts["_rels/.rels"] = rels([("rId1", off_rel, "officeDocument", "/" + book_part if target_prefix else book_part)])
    entries = []
    book_rels = []
    for i, xml in enumerate(sheet_parts, 1):
        parts["%s/worksheets/sheet%d.xml" % (folder, i)] = xml
        target = ("/%s/worksheets/sheet%d.xml" % (folder, i)) if target_prefix else "worksheets/sheet%d.xml" % i
        book_rels.append(("rId%d" % i, off_rel, "worksheet", target))
        entries.append(("Sheet%d" % i, i, "rId%d" % i, ""))
    if shared is not None:
        parts[folder + "/sharedStrings.xml"] = shared
        book_rels.append(("rIdS", off_rel, "sharedStrings", "sharedStrings.xml"))
    parts[book_part] = workbook(sheet_entries or entries, ns=ns, rel_ns=rel_ns)
    parts["%s/_rels/%s.rels" % (folder, book_part.rsplit("/", 1)[1])] = rels(book_rels)
    return parts


class Unseekable(io.RawIOBase):
    """A sink without seek, so that zipfile writes data descriptors."""

    def __init__(self):
        self.buf = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buf += b
        return len(b)


def zip_bytes(parts, method=zipfile.ZIP_DEFLATED, descriptors=False, zip64=False):
    out = Unseekable() if descriptors else io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        for name, text in parts.items():
            data = text.encode("utf-8") if isinstance(text, str) else text
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = method
            with z.open(info, "w", force_zip64=zip64) as f:
                f.write(data)
    return bytes(out.buf if descriptors else out.getvalue())


HEADER = '<row r="1" spans="1:3"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>' \
         '<row r="2" spans="1:3"><c r="A2"><v>1</v></c><c r="B2"><v>2</v></c><c r="C2"><v>3</v></c></row>'
SHARED = sst(["<si><t>Id</t></si>", "<si><t>Name</t></si>", "<si><t>Award</t></si>",
              "<si><t>鱼王</t></si>", '<si><t xml:space="preserve"> 1,100;2,200 </t></si>'])
DATA = '<row r="3" spans="1:3"><c r="A3"><v> 7 </v></c><c r="B3" t="s"><v>3</v></c><c r="C3" t="s"><v>4</v></c></row>' \
       '<row r="4"><c r="A4"><v>1E+16</v></c><c r="C4" t="str"><v>3|5</v></c></row>'


def workbook_seeds():
    s = {}
    s["shared_strings.xlsx"] = zip_bytes(package([sheet(HEADER + DATA, '<dimension ref="A1:C4"/>')], SHARED))
    s["inline_no_refs.xlsx"] = zip_bytes(package([sheet(
        '<row><c t="inlineStr"><is><t>Id</t></is></c><c t="inlineStr"><is><r><t>Na</t></r><r><t>me</t></r></is></c></row>'
        '<row><c><v>1</v></c></row><row><c><v>5</v></c><c t="inlineStr"><is><t> x </t><rPh><t>ふ</t></rPh></is></c></row>')]))
    s["prefixed.xlsx"] = zip_bytes(package([sheet(
        '<x:row r="1"><x:c r="A1"><x:v>1</x:v></x:c></x:row><x:row r="3"><x:c r="B3" t="s"><x:v>0</x:v></x:c></x:row>',
        '<x:dimension ref="A1:B3"/>', prefix="x")], sst(["<si><t>p</t></si>"])))
    s["strict.xlsx"] = zip_bytes(package([sheet(HEADER + DATA, ns=STRICT)],
                                         sst(["<si><t>a</t></si>"] * 5, ns=STRICT), ns=STRICT, rel_ns=STRICT_REL,
                                         off_rel="http://purl.oclc.org/ooxml/officeDocument/relationships"))
    s["absolute_targets.xlsx"] = zip_bytes(package([sheet(HEADER + DATA)], SHARED, book_part="xl/book.xml",
                                                   target_prefix="/"))
    s["rich_phonetic.xlsx"] = zip_bytes(package([sheet(
        '<row r="1"><c r="A1" t="s"><v>0</v></c></row><row r="2"/><row r="3"><c r="A3" t="s"><v>1</v></c></row>')],
        sst(['<si><r><rPr><b/></rPr><t>ri</t></r><r><t xml:space="preserve">ch </t></r><rPh sb="0" eb="1"><t>ル</t></rPh></si>',
             '<si><t>東京</t><rPh sb="0" eb="2"><t>トウキョウ</t></rPh><phoneticPr fontId="1"/></si>'])))
    s["cell_types.xlsx"] = zip_bytes(package([sheet(
        '<row r="1"><c r="A1" t="b"><v>1</v></c><c r="B1" t="e"><v>#N/A</v></c><c r="C1" t="d"><v>2024-01-01T00:00:00</v></c></row>'
        '<row r="2"><c r="A2"><f>1+1</f><v>2</v></c><c r="B2" t="str"><f>"a"&amp;"b"</f><v>ab</v></c><c r="C2" s="1"/></row>'
        '<row r="3"><c r="A3"><v>-1.5E-3</v></c><c r="D3"><v>9223372036854775808</v></c></row>',
        '<sheetPr/><dimension ref="A1:D3"/><sheetViews><sheetView workbookViewId="0"/></sheetViews>')]))
    s["two_sheets_hidden_first.xlsx"] = zip_bytes(package(
        [sheet('<row r="1"><c r="A1"><v>1</v></c></row>'), sheet('<row r="5" spans="2:4"/>', '<dimension ref="B2:D5"/>')],
        sheet_entries=[("Hidden", 9, "rId1", 'state="hidden" '), ("Second", 2, "rId2", "")]))
    s["stored_entries.xlsx"] = zip_bytes(package([sheet(HEADER + DATA, '<dimension ref="A1:C4"/>')], SHARED),
                                         method=zipfile.ZIP_STORED)
    s["data_descriptors.xlsx"] = zip_bytes(package([sheet(HEADER + DATA)], SHARED), descriptors=True)
    s["zip64.xlsx"] = zip_bytes(package([sheet(HEADER + DATA)], SHARED), zip64=True)
    s["no_rows.xlsx"] = zip_bytes(package([sheet("", '<dimension ref="A1:XFD1048576"/>')]))
    s["gaps.xlsx"] = zip_bytes(package([sheet(
        '<row r="2" spans="1:2"><c r="B2"><v>1</v></c></row><row r="4"><c r="A4"><v>2</v></c></row>'
        '<row r="3"><c r="C3"><v>3</v></c><c r="A3"><v>4</v></c></row>', '<dimension ref="B2:C9"/>')]))
    return s


def sheet_xml_seeds():
    x = {}
    x["header_data"] = sheet(HEADER + DATA, '<dimension ref="A1:C4"/>')
    x["inline"] = sheet('<row><c t="inlineStr"><is><t>a</t></is></c><c t="inlineStr"><is><r><t>b</t></r>'
                        '<rPh><t>c</t></rPh></is></c></row><row><c><v>1</v></c><c r="D2"><v>2</v></c></row>')
    x["prefixed"] = sheet('<s:row r="1" spans="1:4"><s:c r="C1" t="s"><s:v>1</s:v></s:c></s:row>',
                          '<s:dimension ref="A1:D1"/>', prefix="s")
    x["strict"] = sheet('<row r="1"><c r="A1"><v>1</v></c></row>', ns=STRICT)
    x["gaps_and_spans"] = sheet('<row r="2" spans="1:3"/><row r="7"><c r="E7"><v>x</v></c></row>'
                                '<row><c r="AA8"><v>y</v></c></row>', '<dimension ref="B2:AA9"/>')
    x["types"] = sheet('<row r="1"><c t="b"><v>1</v></c><c t="e"><v>#REF!</v></c><c t="d"><v>2020-02-02</v></c>'
                       '<c t="str"><f>A1</f><v> s </v></c><c><f>1</f></c></row>')
    x["limits"] = sheet('<row r="1048576" spans="16384:16384"><c r="XFD1048576"><v>1</v></c></row>',
                        '<dimension ref="A1:XFD1048576"/>')
    # After a NUL byte: the content of the shared-string table.
    x["shared_rich"] = sheet('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>') + \
        "\0" + '<si><r><t>x</t></r><r><rPr/><t xml:space="preserve"> y</t></r></si><si><t/></si><si><rPh><t>z</t></rPh></si>'
    x["latin1"] = '<?xml version="1.0" encoding="ISO-8859-1"?><worksheet xmlns="%s"><sheetData><row><c t="inlineStr"><is><t>caf\xe9</t></is></c></row></sheetData></worksheet>' % MAIN
    return x


CELL_TEXTS = {
    "map": "1,100;2,200", "map_bad": "1,a;b,2;3;,4;5,6,7;1,9", "list": "3|5", "list_spaces": " 1 | 2 ||-3 ",
    "int": " 42 ", "int_min": "-9223372036854775808", "int_over": "9223372036854775808", "int32_over": "2147483648",
    "int32_under": "-2147483649", "plus": "+7", "exponent": "1E+16", "fullwidth": "１２",
    "unicode_space": "\u3000 12\u00a0\u2028", "empty_pieces": "|||", "signs": "+-1", "long_digits": "0" * 40 + "1",
    "text": "鱼王|Ab c|", "bad_utf8": b"\xc2|\xe3\x80|\xff,1;2,\xe2\x80",
}


def scan_vs_expat_seeds():
    """The sheet seeds and a few shapes of XML the scanner must get right or
    decline, behind the byte that sets the piece size (see the target)."""
    docs = {name: text.split("\0")[0] for name, text in sheet_xml_seeds().items()}
    docs["shared_table"] = SHARED
    docs["entities"] = sheet('<row r="1"><c t="inlineStr"><is><t>&lt;a&gt; &amp; &quot;b&quot; &#20013;&#x6587;&apos;</t>'
                             '</is></c><c r="B1" t="x&#9;y"/></row>')
    docs["cdata_comment_pi"] = sheet('<!-- c --><?pi data?><row r="1"><c t="inlineStr"><is><t><![CDATA[a<b]]>x'
                                     '</t></is></c></row>')
    docs["line_ends"] = sheet('<row r="1"><c t="inlineStr"><is><t>a\r\nb\rc</t></is></c><c r="B1" t="a\r\nb"/></row>')
    docs["inner_namespace"] = sheet('<row r="1"><c r="A1"><v>1</v></c></row>',
                                    '<x:ext xmlns:x="urn:x" x:a="1"><y xmlns="urn:y"/></x:ext>')
    docs["bom_no_decl"] = "\ufeff<worksheet xmlns='%s'><sheetData/></worksheet>" % MAIN
    seeds = {}
    for name, doc in docs.items():
        for piece, tag in ((0, "whole"), (7, "p7"), (0x80 | 64, "p64h")):
            seeds["%s_%s" % (name, tag)] = bytes([piece]) + doc.encode("latin-1" if name == "latin1" else "utf-8")
    return seeds


def encode_seeds():
    """Rows of one table (first byte: its place in the catalogue), rows split
    by 0x1E, cells by 0x1F."""
    tables = catalogue_tables()
    rows = {
        "DB_ActSign": [b"1\x1f2\x1f0\x1f5\x1f-1", b"", b"3"],
        "DB_AnimalColor": [b"3\x1f\x1f1|2|300", "4\x1f中\x1f-1|x| 7 ".encode()],
        "DB_GiftBox": [b"3\x1f0\x1f7,0;10,5;-2,1", b"1\x1f\x1fx,1;2;9223372036854775808,1"],
        "DB_Task": [b"1\x1fjunk\x1fjunk\x1f2\x1f3\x1f4\x1f5\x1f1,100;2,200\x1f6\x1f3|5"],
        "DB_VIP": [b"1\x1fname" + b"\x1f" * 17 + b"a||b", b"2\x1f\xff\x1f1"],
        "DB_GameFree": [b"1" + b"\x1f7" * 27 + b"\x1f1|2|9007199254740993"],
        "DB_Sensitive_Words": ["1\x1f<b>&\u2028\x1f".encode(), b"2\x1f\t\n\"\\"],
    }
    seeds = {}
    for table, lines in rows.items():
        seeds[table.lower()] = bytes([tables.index(table)]) + b"\x1e".join(lines)
    return seeds


def catalogue_tables():
    return [line.split("(")[1].split(",")[0] for line in open(os.path.join(HERE, "..", "converter", "catalogue.def"))
            if line.startswith("AGC_TABLE(")]


def whole_records(data, most):
    """The leading records of a record file that fit in `most` bytes."""
    at = 0
    while at < len(data):
        end, length, shift = at + 1, 0, 0
        while True:
            length |= (data[end] & 0x7F) << shift
            shift += 7
            end += 1
            if data[end - 1] < 0x80:
                break
        if end + length > most:
            break
        at = end + length
    return data[:at]


def record_seeds(data_dir):
    """Record files (first byte: the table's place in the catalogue) that agc
    wrote for the samples into `data_dir`, each cut to its records within
    2 KB; and a few framings that libprotobuf reads though agc never writes
    them."""
    tables = catalogue_tables()
    seeds = {}
    for table in ("DB_ActSign", "DB_AnimalColor", "DB_GiftBox", "DB_Task", "DB_VIP", "DB_GameFree"):
        with open(os.path.join(data_dir, table + ".dat"), "rb") as f:
            seeds[table.lower()] = bytes([tables.index(table)]) + whole_records(f.read(), 2048)
    act_sign = bytes([tables.index("DB_ActSign")])
    seeds["empty"] = act_sign
    seeds["key_of_5_bytes"] = act_sign + b"\x8a\x80\x80\x80\x00\x02\x08\x01"
    seeds["length_of_5_bytes"] = act_sign + b"\x0a\x82\x80\x80\x80\x00\x08\x01"
    seeds["unpacked_list"] = bytes([tables.index("DB_AnimalColor")]) + b"\x0a\x06\x08\x01\x18\x02\x18\x03"
class Bits:
    """A raw deflate stream written bit by bit: fields from their lowest bit
    up, Huffman codes from their first bit."""

    def __init__(self):
        self.bits = []

    def field(self, value, count):
        self.bits += [(value >> i) & 1 for i in range(count)]

    def code(self, value, length):
        self.bits += [(value >> (length - 1 - i)) & 1 for i in range(length)]

    def bytes(self):
        out = bytearray((len(self.bits) + 7) // 8)
        for i, b in enumerate(self.bits):
            out[i // 8] |= b << (i % 8)
        return bytes(out)


def canonical(lengths):
    """The canonical Huffman codes {symbol: (code, length)} of {symbol: length}."""
    codes, code = {}, 0
    for length in range(1, 16):
        for sym in sorted(s for s, n in lengths.items() if n == length):
            codes[sym] = (code, length)
            code += 1
        code <<= 1
    return codes


def complete(symbols):
    """Lengths {symbol: length} of a complete code for these symbols (two or more)."""
    k = len(symbols)
    longest = (k - 1).bit_length()
    short = 2 ** longest - k
    return {sym: longest - 1 if i < short else longest for i, sym in enumerate(sorted(symbols))}


def dynamic_block(literals, distances, text):
    """One last dynamic block: literal/length code lengths {symbol: length},
    distance code lengths (a list; empty: none), then `text` as literals and
    the end of the block. Each length is sent with its own code of a complete
    code-length code."""
    nlen, ndist = max(257, max(literals) + 1), max(1, len(distances))
    lengths = [literals.get(sym, 0) for sym in range(nlen)] + (list(distances) or [0])
    values = set(lengths)
    if len(values) == 1:
        values.add(18)  # a complete code needs two codes; 18 is never sent
    order = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]
    code_lengths = complete(values)
    count = max(4, max(order.index(v) for v in values) + 1)
    w = Bits()
    w.field(1, 1)
    w.field(2, 2)
    w.field(nlen - 257, 5)
    w.field(ndist - 1, 5)
    w.field(count - 4, 4)
    for sym in order[:count]:
        w.field(code_lengths.get(sym, 0), 3)
    length_codes = canonical(code_lengths)
    for n in lengths:
        w.code(*length_codes[n])
    codes = canonical(literals)
    for ch in text:
        w.code(*codes[ch])
    w.code(*codes[256])
    return w.bytes()


def inflate_seeds():
    """Raw deflate streams (behind the byte that chooses the piece sizes, see
    the target): a sheet part deflated by zlib in each way it has, in one
    block or several; the raw bytes of sample workbooks' sheet parts; and
    blocks built by hand around incomplete codes, which zlib refuses but for
    a literal/length or distance code of one 1-bit code, or no distance code."""
    import zlib

    def deflate(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, cut=None, flush=zlib.Z_FULL_FLUSH):
        c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
        if cut is None:
            return c.compress(data) + c.flush()
        return c.compress(data[:cut]) + c.flush(flush) + c.compress(data[cut:]) + c.flush()

    text = sheet_xml_seeds()["types"].encode()
    row = b'<row r="1"><c><v>7</v></c></row>'
    used = set(row) | {256}
    streams = {
        "dynamic": deflate(text, 9),
        "fast": deflate(text, 1),
        "fixed": deflate(text, 6, zlib.Z_FIXED),
        "stored": deflate(text, 0),
        "huffman_only": deflate(text, 6, zlib.Z_HUFFMAN_ONLY),
        "full_flush": deflate(text, 6, cut=len(text) // 2),
        "sync_flush": deflate(text, 6, cut=len(text) // 3, flush=zlib.Z_SYNC_FLUSH),
        "empty": deflate(b""),
        "incomplete_literals": dynamic_block({sym: 8 for sym in used}, [], row),
        "incomplete_distances": dynamic_block(complete(used), [2, 2, 2], row),
        "oversubscribed_literals": dynamic_block({sym: 4 for sym in used}, [], row),
        "one_distance_code": dynamic_block(complete(used), [1], row),
        "end_of_block_only": dynamic_block({256: 1}, [], b""),
    }
    for name in ("DB_VIP", "DB_Fish", "DB_Task"):
        with zipfile.ZipFile(os.path.join(HERE, "..", "samples", name + ".xlsx")) as z:
            info = z.getinfo("xl/worksheets/sheet1.xml")
        with open(os.path.join(HERE, "..", "samples", name + ".xlsx"), "rb") as f:
            f.seek(info.header_offset + 26)
            skip = int.from_bytes(f.read(2), "little") + int.from_bytes(f.read(2), "little")
            f.seek(skip, 1)
            raw = f.read(info.compress_size)
        if len(raw) < 4000:
            streams["sample_" + name] = raw
    seeds = {}
    for name, stream in streams.items():
        for control, tag in ((0x3F, "whole"), (0x14, "p61"), (0x20, "p1")):
            seeds["%s_%s" % (name, tag)] = bytes([control]) + stream
    return seeds


def write(folder, name, data):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1") if name == "latin1" else data.encode("utf-8")
    assert len(data) < 4096, (folder, name, len(data))
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


def main():
    for name, data in workbook_seeds().items():
        write("workbook", name, data)
    for name, data in sheet_xml_seeds().items():
        write("sheet_xml", name, data)
    for name, data in CELL_TEXTS.items():
        write("cell_rules", name, data)
    for name, data in scan_vs_expat_seeds().items():
        write("scan_vs_expat", name, data)
    for name, data in encode_seeds().items():
        write("encode", name, data)
    # The record files of the samples, as scripts/convert.sh leaves them.
    data_dir = os.path.join(HERE, "..", "data")
    if os.path.isdir(data_dir):
        for name, data in record_seeds(data_dir).items():
            write("records", name, data)
    else:
        print("no data/ (scripts/convert.sh makes it): the seeds of fuzz_records are left as they are")
    for name, data in inflate_seeds().items():
        write("inflate", name, data)


if __name__ == "__main__":
    main()
