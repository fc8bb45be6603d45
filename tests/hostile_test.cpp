// Bad, broken and hostile workbooks, all in one table. Each input is opened
// by the reader, by both its paths (which must agree to the byte), and
// converted as table DB_Name into a folder that already holds that table's
// earlier files. Every input ends in one of two ways: it converts to the rows
// it holds, or it gives exactly one "excel file open error:" line that says
// what is wrong in the reader's own words (checked here, not the zip or XML
// library's), and the earlier files stay byte for byte as they were, with no
// temporary left beside them.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "converter/catalogue.h"
#include "converter/schemas.h"
#include "converter/table_conversion.h"
#include "fuzz/walk.h"
#include "output/file_write.h"
#include "pbdata.pb.h"
#include "tests/fixture.h"
#include "xlsx/workbook.h"

namespace agc::testing {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Building inputs

// Which parts a package stores as they are (the others are deflated).
std::function<bool(const std::string&)> stored(const std::string& part) {
  return [part](const std::string& name) { return name == part; };
}

// Two header rows, then the data rows of table DB_Name (Id in A, Name in B).
std::string header_rows() {
  return R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Id</t></is></c><c r="B1" t="inlineStr"><is><t>Name</t></is></c></row>)"
         R"(<row r="2"><c r="A2" t="inlineStr"><is><t>int</t></is></c><c r="B2" t="inlineStr"><is><t>string</t></is></c></row>)";
}
std::string name_row(int row, const std::string& id, const std::string& name) {
  const std::string r = std::to_string(row);
  return "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + id + "</v></c><c r=\"B" + r + "\" t=\"inlineStr\"><is><t>" +
         name + "</t></is></c></row>";
}

void write_sheet(const fs::path& path, const std::string& rows, const std::string& before_data = "",
                 const std::string& shared = "") {
  Package::with_sheet(rows, before_data, shared).write(path);
}

void write_sheet_part(const fs::path& path, const std::string& sheet_part) {
  Package::with_sheet("").set("xl/worksheets/sheet1.xml", sheet_part).write(path);
}

// A sheet part that sets its own XML declaration.
std::string sheet_with_prolog(const std::string& prolog, const std::string& rows) {
  return prolog + "<worksheet xmlns=\"" + kMainNs + "\"><sheetData>" + rows + "</sheetData></worksheet>";
}

// --- Zip files written byte by byte, for what libzip will not write.

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

struct RawEntry {
  std::string name;
  std::uint16_t method;  // 0 stored, 8 deflated
  std::uint32_t crc;
  std::uint32_t declared_size;  // uncompressed size written in both headers
  std::string data;             // as stored
};

RawEntry stored_entry(const std::string& name, const std::string& bytes) {
  auto crc = static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  return {name, 0, crc, static_cast<std::uint32_t>(bytes.size()), bytes};
}

std::string raw_zip(const std::vector<RawEntry>& entries) {
  std::string out, central;
  for (const RawEntry& e : entries) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto stored_size = static_cast<std::uint32_t>(e.data.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);  // flags
    put16(out, e.method);
    put16(out, 0);
    put16(out, 0x21);  // 1980-01-01
    put32(out, e.crc);
    put32(out, stored_size);
    put32(out, e.declared_size);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.data;

    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, e.method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, e.crc);
    put32(central, stored_size);
    put32(central, e.declared_size);
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  const auto central_at = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_at);
  put16(out, 0);
  return out;
}

// A raw deflate stream of `prefix`, then `block` repeated `count` times, then
// `suffix`, built without inflating anything: after a full flush the
// compressor starts afresh, so every block compresses to the same bytes.
// Sets `crc` and `size` to those of the inflated bytes.
std::string deflate_repeated(const std::string& prefix, const std::string& block, std::uint64_t count,
                             const std::string& suffix, std::uint32_t& crc, std::uint64_t& size) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::vector<unsigned char> buffer(1 << 20);
  auto pass = [&](const std::string& in, int flush) {
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
    return out;
  };
  std::string stream = pass(prefix, Z_FULL_FLUSH);
  const std::string first = pass(block, Z_FULL_FLUSH);
  const std::string again = pass(block, Z_FULL_FLUSH);
  if (first != again) throw std::runtime_error("blocks do not compress alike");
  stream.reserve(stream.size() + first.size() * count + 64);
  for (std::uint64_t i = 0; i < count; ++i) stream += first;
  stream += pass(suffix, Z_FINISH);
  deflateEnd(&z);

  auto crc_of = [](const std::string& s) {
    return ::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()));
  };
  uLong c = crc_of(prefix);
  const uLong block_crc = crc_of(block);
  for (std::uint64_t i = 0; i < count; ++i) c = crc32_combine(c, block_crc, static_cast<z_off_t>(block.size()));
  c = crc32_combine(c, crc_of(suffix), static_cast<z_off_t>(suffix.size()));
  crc = static_cast<std::uint32_t>(c);
  size = prefix.size() + block.size() * count + suffix.size();
  return stream;
}

// A raw deflate stream of `text` in one dynamic block whose literal/length
// code gives each byte of the text, and the end of the block, a code of 8
// bits: with fewer than 256 of them the code is incomplete, which zlib
// refuses ("invalid literal/lengths set") though every code the block uses
// is there. No distance codes; the code-length code is 0 and 8, one bit each.
std::string deflate_with_incomplete_code(const std::string& text) {
  std::string out;
  unsigned bits = 0, count = 0;
  auto field = [&](unsigned value, unsigned n) {  // lowest bit first
    for (unsigned i = 0; i < n; ++i) {
      bits |= ((value >> i) & 1) << count;
      if (++count == 8) out += static_cast<char>(bits), bits = 0, count = 0;
    }
  };
  auto code = [&](unsigned value, unsigned n) {  // first bit first
    for (unsigned i = n; i-- > 0;) field(value >> i, 1);
  };
  std::vector<bool> used(257);
  for (unsigned char c : text) used[c] = true;
  used[256] = true;
  field(1, 1);  // the last block
  field(2, 2);  // dynamic codes
  field(0, 5);  // 257 literal/length codes
  field(0, 5);  // 1 distance code
  field(1, 4);  // 5 code-length codes, in the order 16, 17, 18, 0, 8
  for (unsigned length : {0, 0, 0, 1, 1}) field(length, 3);
  for (unsigned s = 0; s < 257; ++s) code(used[s] ? 1 : 0, 1);  // 8 bits: code 1; none: code 0
  code(0, 1);                                                   // the distance code: none
  std::vector<unsigned> literal(257);
  for (unsigned s = 0, next = 0; s < 257; ++s)
    if (used[s]) literal[s] = next++;
  for (unsigned char c : text) code(literal[c], 8);
  code(literal[256], 8);
  if (count > 0) out += static_cast<char>(bits);
  return out;
}

// A package whose worksheet part inflates from a few MB to `gib` GiB of
// `unit` repeated; its headers declare `declared` bytes, or the true size.
void write_bomb(const fs::path& path, const std::string& unit, std::uint64_t gib,
                std::optional<std::uint32_t> declared) {
  std::string block;
  while (block.size() + unit.size() <= (1u << 20)) block += unit;
  const std::string prefix =
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") + kMainNs + "\"><sheetData>";
  std::uint32_t crc;
  std::uint64_t size;
  std::string stream = deflate_repeated(prefix, block, gib * ((std::uint64_t{1} << 30) / block.size()),
                                        "</sheetData></worksheet>", crc, size);
  ASSERT_LT(size, std::uint64_t{1} << 32);  // no zip64 records needed
  std::vector<RawEntry> entries;
  const Package skeleton = Package::with_sheet("");
  for (const auto& [name, bytes] : skeleton.parts())
    if (name != "xl/worksheets/sheet1.xml") entries.push_back(stored_entry(name, bytes));
  entries.push_back(
      {"xl/worksheets/sheet1.xml", 8, crc, declared.value_or(static_cast<std::uint32_t>(size)), std::move(stream)});
  write_file(path, raw_zip(entries));
}

// ---------------------------------------------------------------------------
// The table of inputs

// What an input must end in.
struct Expect {
  enum Kind { kOpenError, kConverts } kind;
  std::string reason;  // kOpenError: part of the error text
  // kConverts: (Id, Name) of each data row
  std::vector<std::pair<int, std::string>> rows;
};
Expect open_error(std::string reason) { return {Expect::kOpenError, std::move(reason), {}}; }
Expect converts(std::vector<std::pair<int, std::string>> rows) { return {Expect::kConverts, {}, std::move(rows)}; }

struct HostileCase {
  const char* name;
  std::function<void(const fs::path&)> make;  // creates the input at this path
  Expect expect;
  // The input is not a file's bytes (a folder, a fifo): only the path is opened.
  bool path_only = false;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

std::string sheet_rows_with(const std::string& row3) { return header_rows() + row3; }

// A relationships part holding `body`.
std::string relationships(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
         body + "</Relationships>";
}

// A workbook whose sheet list names `parts` (targets relative to xl/, or
// absolute); each relative one holds `sheet_xml`, but for those `replaced`.
void write_sheets(const fs::path& path, const std::vector<std::string>& parts, const std::string& sheet_xml,
                  const std::map<std::string, std::string>& replaced = {}) {
  Package p = Package::with_sheet("");
  std::string book = std::string(R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns=")") + kMainNs +
                     R"(" xmlns:r=")" + kRelNs + R"("><sheets>)";
  std::string rels =
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    book += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"" +
            parts[i] + "\"/>";
    if (parts[i][0] != '/') p.set("xl/" + parts[i], sheet_xml);
  }
  p.set("xl/workbook.xml", book + "</sheets></workbook>");
  p.set("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
  for (const auto& [part, bytes] : replaced) p.set(part, bytes);
  p.write(path);
}

std::vector<HostileCase> hostile_cases() {
  std::vector<HostileCase> cases = {
      // --- Not a workbook at all
      {"NotAZip", [](const fs::path& p) { write_file(p, "Id,Name\n1,fish\n"); }, open_error("not a zip package")},
      {"EmptyFile", [](const fs::path& p) { write_file(p, ""); }, open_error("the file is empty")},
      {"TruncatedZip",
       [](const fs::path& p) {
         const std::string whole = read_file(samples_dir() / "DB_Name.xlsx");
         ASSERT_GT(whole.size(), 1000u);
         write_file(p, whole.substr(0, whole.size() / 2));
       },
       open_error("a damaged or truncated zip package")},
      {"TruncatedCentralDirectory",
       [](const fs::path& p) {
         const std::string whole = read_file(samples_dir() / "DB_Name.xlsx");
         write_file(p, whole.substr(0, whole.size() - 30));  // end record cut, central directory still there
       },
       open_error("zip package")},
      {"BadCrc",
       [](const fs::path& p) {
         Package::with_sheet(sheet_rows_with(name_row(3, "1", "CRCMARK"))).write(p, stored("xl/worksheets/sheet1.xml"));
         std::string bytes = read_file(p);
         std::size_t at = bytes.find("CRCMARK");
         ASSERT_NE(at, std::string::npos);
         ASSERT_EQ(bytes.find("CRCMARK", at + 1), std::string::npos);
         bytes[at] = 'X';  // still well-formed XML, only the checksum tells
         write_file(p, bytes);
       },
       open_error("xl/worksheets/sheet1.xml: ")},  // the reason is the zip library's
      {"OleCompoundFile",
       [](const fs::path& p) {
         std::string ole = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
         ole.resize(4096, '\0');
         write_file(p, ole);
       },
       open_error("an encrypted workbook or a legacy .xls")},
      {"Directory", [](const fs::path& p) { fs::create_directory(p); }, open_error("not a regular file"), true},
#ifndef _WIN32  // no fifos on Windows; device names there are in windows_test.cpp
      {"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, open_error("not a regular file"),
       true},
#endif
      {"Missing", [](const fs::path&) {}, open_error("cannot open "), true},

      // --- Parts of the package missing or unreadable
      {"NoWorkbookRelationship",
       [](const fs::path& p) { Package::with_sheet("").set("_rels/.rels", relationships("")).write(p); },
       open_error("_rels/.rels: names no workbook part")},
      {"MissingWorkbookRelationships",
       [](const fs::path& p) { Package::with_sheet("").remove("xl/_rels/workbook.xml.rels").write(p); },
       open_error("xl/_rels/workbook.xml.rels: part is missing")},
      {"MissingWorksheetPart",
       [](const fs::path& p) { Package::with_sheet("").remove("xl/worksheets/sheet1.xml").write(p); },
       open_error("xl/worksheets/sheet1.xml: worksheet part of sheet \"Sheet1\" is missing")},
      {"MalformedSharedStrings",
       [](const fs::path& p) {
         Package::with_sheet(sheet_rows_with(name_row(3, "1", "a")), "", "<si><t>x</si>").write(p);
       },
       open_error("xl/sharedStrings.xml: XML error at line 1")},
      {"SecondWorksheetUnreadable",
       [](const fs::path& p) {
         write_sheets(p, {"worksheets/sheet1.xml", "worksheets/sheet2.xml"},
                      Package::sheet_xml(sheet_rows_with(name_row(3, "1", "a"))),
                      {{"xl/worksheets/sheet2.xml", "<worksheet><sheetData><row></sheetData>"}});
       },
       open_error("xl/worksheets/sheet2.xml: XML error at line 1")},
      {"SecondWorksheetMissing",
       [](const fs::path& p) {
         write_sheets(p, {"worksheets/sheet1.xml", "/xl/worksheets/gone.xml"},
                      Package::sheet_xml(sheet_rows_with(name_row(3, "1", "a"))));
       },
       open_error("xl/worksheets/gone.xml: worksheet part of sheet \"S2\" is missing")},

      // --- Decompression bombs (3 GiB from about 3 MB)
      {"BombOfBlanksDeclared", [](const fs::path& p) { write_bomb(p, " ", 3, std::nullopt); },
       open_error("a decompression bomb")},
      {"BombOfBlanksUnderstated", [](const fs::path& p) { write_bomb(p, " ", 3, 4096); },
       open_error("more than the 4096 bytes it declares")},
      {"BombOfRowsDeclared", [](const fs::path& p) { write_bomb(p, "<row/>", 3, std::nullopt); },
       open_error("a decompression bomb")},
      {"BombOfRowsUnderstated", [](const fs::path& p) { write_bomb(p, "<row/>", 3, 4096); },
       open_error("more than the 4096 bytes it declares")},

      // Six parts of 8 MiB each stay under the one-part check's 32 MiB floor,
      // but not the whole workbook's.
      {"ManySmallDenseParts",
       [](const fs::path& p) {
         write_sheets(p,
                      {"worksheets/a.xml", "worksheets/b.xml", "worksheets/c.xml", "worksheets/d.xml",
                       "worksheets/e.xml", "worksheets/f.xml"},
                      Package::sheet_xml(std::string(std::size_t{8} << 20, ' ')));
       },
       open_error("xl/worksheets/d.xml: part declares 8388758 bytes from 8279 stored bytes, a decompression bomb")},
      // The same, with the first part declined by the fast reader at its very
      // end (a row of more attributes than it takes) and read again by the
      // reference: counted once, the workbook still passes the check until d.
      {"DeclinedPartThenDenseParts",
       [](const fs::path& p) {
         std::string attributes;
         for (int i = 0; i < 40; ++i) attributes += " a" + std::to_string(i) + "=\"1\"";
         const std::string blanks(std::size_t{8} << 20, ' ');
         write_sheets(p,
                      {"worksheets/a.xml", "worksheets/b.xml", "worksheets/c.xml", "worksheets/d.xml",
                       "worksheets/e.xml", "worksheets/f.xml"},
                      Package::sheet_xml(blanks),
                      {{"xl/worksheets/a.xml", Package::sheet_xml(blanks.substr(300) + "<row" + attributes + "/>")}});
       },
       open_error("xl/worksheets/d.xml: part declares 8388758 bytes from 8279 stored bytes, a decompression bomb")},
      // One part named by every entry of a long sheet list would be read as
      // often.
      {"SheetListNamesOnePartTwice",
       [](const fs::path& p) {
         write_sheets(p, {"worksheets/sheet1.xml", "/xl/worksheets/../worksheets/sheet1.xml"},
                      Package::sheet_xml(sheet_rows_with(name_row(3, "1", "fish"))));
       },
       open_error("named by more than one sheet")},

      // A sheet part deflated with an incomplete Huffman code: zlib's reader
      // refuses it, and the fast one must too, though it could inflate it.
      {"IncompleteHuffmanCode",
       [](const fs::path& p) {
         const std::string sheet = Package::sheet_xml(sheet_rows_with(name_row(3, "1", "fish")));
         std::vector<RawEntry> entries;
         const Package skeleton = Package::with_sheet("");
         for (const auto& [name, bytes] : skeleton.parts())
           if (name != "xl/worksheets/sheet1.xml") entries.push_back(stored_entry(name, bytes));
         RawEntry sheet_entry = stored_entry("xl/worksheets/sheet1.xml", sheet);
         sheet_entry.method = 8;
         sheet_entry.data = deflate_with_incomplete_code(sheet);
         entries.push_back(sheet_entry);
         write_file(p, raw_zip(entries));
       },
       open_error("xl/worksheets/sheet1.xml: Zlib error: data error")},

      // --- XML hazards
      {"Doctype",
       [](const fs::path& p) {
         write_sheet_part(p, sheet_with_prolog("<?xml version=\"1.0\"?><!DOCTYPE worksheet>",
                                               sheet_rows_with(name_row(3, "1", "a"))));
       },
       open_error("DOCTYPE")},
      {"BillionLaughsInSharedStrings",
       [](const fs::path& p) {
         std::string dtd = "<!DOCTYPE sst [<!ENTITY l0 \"ha\">";
         for (int i = 1; i <= 10; ++i)
           dtd += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
             std::string s;
             for (int k = 0; k < 10; ++k) s += "&l" + std::to_string(i - 1) + ";";
             return s;
           }() + "\">";
         dtd += "]>";
         Package pkg = Package::with_sheet(
             header_rows() + R"(<row r="3"><c r="A3"><v>1</v></c><c r="B3" t="s"><v>0</v></c></row>)", "",
             "<si><t>x</t></si>");
         pkg.set("xl/sharedStrings.xml",
                 "<?xml version=\"1.0\"?>" + dtd + "<sst xmlns=\"" + kMainNs + "\"><si><t>&l10;</t></si></sst>");
         pkg.write(p);
       },
       open_error("DOCTYPE")},
      {"ExternalEntityInWorkbookPart",
       [](const fs::path& p) {
         Package pkg = Package::with_sheet(sheet_rows_with(name_row(3, "1", "a")));
         std::string book = pkg.get("xl/workbook.xml");
         book.replace(book.find("?>") + 2, 0, "<!DOCTYPE workbook [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>");
         book.replace(book.find("name=\"Sheet1\""), 13, "name=\"&x;\"");
         pkg.set("xl/workbook.xml", book).write(p);
       },
       open_error("DOCTYPE")},
      {"ParameterEntityInSheet",
       [](const fs::path& p) {
         write_sheet_part(
             p,
             sheet_with_prolog("<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY % e SYSTEM \"file:///etc/passwd\"> %e;]>",
                               sheet_rows_with(name_row(3, "1", "a"))));
       },
       open_error("DOCTYPE")},
      {"Nested100000Deep",
       [](const fs::path& p) {
         std::string deep;
         for (int i = 0; i < 100000; ++i) deep += "<x>";
         for (int i = 0; i < 100000; ++i) deep += "</x>";
         write_sheet(p, header_rows() + "<row r=\"3\"><c r=\"A3\"><v>" + deep + "</v></c></row>");
       },
       open_error("nested deeper than")},
      {"NotWellFormed",
       [](const fs::path& p) { write_sheet(p, header_rows() + R"(<row r="3"><c r="A3"><v>1</v></row>)"); },
       open_error("xl/worksheets/sheet1.xml: XML error at line 1")},
      {"UnclosedRowAtTheEnd",
       [](const fs::path& p) {
         write_sheet_part(p, std::string("<worksheet xmlns=\"") + kMainNs + "\"><sheetData><row>");
       },
       open_error("xl/worksheets/sheet1.xml: XML error at line 1")},
      {"NotWellFormedRelationships",
       [](const fs::path& p) { Package::with_sheet(header_rows()).set("_rels/.rels", "<Relationships").write(p); },
       open_error("_rels/.rels")},

      // --- Encodings declared in the prolog
      {"Latin1Converts",
       [](const fs::path& p) {
         write_sheet_part(p, sheet_with_prolog("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
                                               sheet_rows_with(name_row(3, "7", "caf\xE9 \xF1\xFF"))));
       },
       converts({{7, "caf\u00e9 \u00f1\u00ff"}})},
      {"Utf16WithBomConverts",
       [](const fs::path& p) {
         // UTF-16LE by hand: the XML is ASCII but for the two CJK characters.
         const std::string xml =
             sheet_with_prolog("<?xml version=\"1.0\" encoding=\"UTF-16\"?>", sheet_rows_with(name_row(3, "8", "@@")));
         std::string utf16 = "\xFF\xFE";
         bool first = true;
         for (char c : xml) {
           if (c == '@') {
             utf16 += first ? std::string("\x7C\x9C", 2) : std::string("\x8B\x73", 2);  // U+9C7C, U+738B
             first = false;
           } else {
             utf16 += c;
             utf16 += '\0';
           }
         }
         write_sheet_part(p, utf16);
       },
       converts({{8, "\u9c7c\u738b"}})},
      {"UnknownEncoding",
       [](const fs::path& p) {
         write_sheet_part(p, sheet_with_prolog("<?xml version=\"1.0\" encoding=\"x-unknown\"?>",
                                               sheet_rows_with(name_row(3, "1", "a"))));
       },
       open_error("xl/worksheets/sheet1.xml: XML error at line 1")},

      // --- Dimensions, spans, row numbers and cell references out of the sheet
      {"DimensionPastLastColumn",
       [](const fs::path& p) { write_sheet(p, header_rows(), R"(<dimension ref="A1:XFE3"/>)"); },
       open_error("dimension reference \"A1:XFE3\"")},
      {"DimensionPastLastRow",
       [](const fs::path& p) { write_sheet(p, header_rows(), R"(<dimension ref="A1:B1048577"/>)"); },
       open_error("dimension reference \"A1:B1048577\"")},
      {"DimensionNegative", [](const fs::path& p) { write_sheet(p, header_rows(), R"(<dimension ref="A-1:B3"/>)"); },
       open_error("dimension reference \"A-1:B3\"")},
      {"DimensionEmpty", [](const fs::path& p) { write_sheet(p, header_rows(), R"(<dimension ref=""/>)"); },
       open_error("dimension reference \"\"")},
      {"DimensionNotANumber", [](const fs::path& p) { write_sheet(p, header_rows(), R"(<dimension ref="A1:Bx"/>)"); },
       open_error("dimension reference \"A1:Bx\"")},
      {"SpansPastLastColumn",
       [](const fs::path& p) {
         write_sheet(p, header_rows() + R"(<row r="3" spans="1:16385"><c r="A3"><v>1</v></c></row>)");
       },
       open_error("row spans \"1:16385\"")},
      {"SpansNegative",
       [](const fs::path& p) {
         write_sheet(p, header_rows() + R"(<row r="3" spans="-1:2"><c r="A3"><v>1</v></c></row>)");
       },
       open_error("row spans \"-1:2\"")},
      {"SpansNotANumber",
       [](const fs::path& p) {
         write_sheet(p, header_rows() + R"(<row r="3" spans="1:b"><c r="A3"><v>1</v></c></row>)");
       },
       open_error("row spans \"1:b\"")},
      {"SpansEmptyCountsStoredCells",
       [](const fs::path& p) {
         write_sheet(
             p, header_rows() +
                    R"(<row r="3" spans=""><c r="A3"><v>5</v></c><c r="B3" t="inlineStr"><is><t>e</t></is></c></row>)");
       },
       converts({{5, "e"}})},
      {"SpansTwoBillionOnManyRows",
       [](const fs::path& p) {
         std::string rows = header_rows();
         for (int r = 3; r < 20003; ++r) rows += "<row r=\"" + std::to_string(r) + "\" spans=\"1:2000000000\"/>";
         write_sheet(p, rows);
       },
       open_error("row spans \"1:2000000000\"")},
      {"RowNumberPastLastRow",
       [](const fs::path& p) { write_sheet(p, header_rows() + R"(<row r="1048577"><c><v>1</v></c></row>)"); },
       open_error("row number \"1048577\"")},
      {"RowNumberNegative",
       [](const fs::path& p) { write_sheet(p, header_rows() + R"(<row r="-3"><c><v>1</v></c></row>)"); },
       open_error("row number \"-3\"")},
      {"RowNumberEmpty",
       [](const fs::path& p) { write_sheet(p, header_rows() + R"(<row r=""><c><v>1</v></c></row>)"); },
       open_error("row number \"\"")},
      {"RowNumberNotANumber",
       [](const fs::path& p) { write_sheet(p, header_rows() + R"(<row r="3x"><c><v>1</v></c></row>)"); },
       open_error("row number \"3x\"")},
      {"RowNumberHuge",
       [](const fs::path& p) {
         write_sheet(p, header_rows() + R"(<row r="99999999999999999999999"><c><v>1</v></c></row>)");
       },
       open_error("row number \"99999999999999999999999\"")},
      {"CellPastLastColumn",
       [](const fs::path& p) { write_sheet(p, header_rows() + R"(<row r="3"><c r="XFE3"><v>1</v></c></row>)"); },
       open_error("cell reference \"XFE3\"")},
      {"CellPastLastRow",
       [](const fs::path& p) { write_sheet(p, header_rows() + R"(<row r="3"><c r="A1048577"><v>1</v></c></row>)"); },
       open_error("cell reference \"A1048577\"")},
      {"CellNegative",
       [](const fs::path& p) { write_sheet(p, header_rows() + R"(<row r="3"><c r="A-3"><v>1</v></c></row>)"); },
       open_error("cell reference \"A-3\"")},
      {"CellEmpty",
       [](const fs::path& p) { write_sheet(p, header_rows() + R"(<row r="3"><c r=""><v>1</v></c></row>)"); },
       open_error("cell reference \"\"")},
      {"CellNotANumber",
       [](const fs::path& p) { write_sheet(p, header_rows() + R"(<row r="3"><c r="B3C"><v>1</v></c></row>)"); },
       open_error("cell reference \"B3C\"")},
      {"CellsPastLastColumnWithoutReferences",
       [](const fs::path& p) {
         std::string row = "<row r=\"3\">";
         for (int i = 0; i < 16385; ++i) row += "<c/>";
         write_sheet(p, header_rows() + row + "</row>");
       },
       open_error("more than 16384 cells in a row")},
      {"WholeSheetDimensionOverThreeRows",
       [](const fs::path& p) {
         write_sheet(p, sheet_rows_with(name_row(3, "9", "only")), R"(<dimension ref="A1:XFD1048576"/>)");
       },
       converts({{9, "only"}})},

      // --- Shared strings
      {"SharedIndexPastTheEnd",
       [](const fs::path& p) {
         write_sheet(p, header_rows() + R"(<row r="3"><c r="A3"><v>1</v></c><c r="B3" t="s"><v>2</v></c></row>)", "",
                     "<si><t>a</t></si><si><t>b</t></si>");
       },
       open_error("shared-string index 2 is past the end of the table of 2 strings")},
      {"SharedIndexWithoutTable",
       [](const fs::path& p) {
         write_sheet(p, header_rows() + R"(<row r="3"><c r="A3"><v>1</v></c><c r="B3" t="s"><v>0</v></c></row>)");
       },
       open_error("past the end of the table of 0 strings")},
      {"SharedIndexNotANumber",
       [](const fs::path& p) {
         write_sheet(p, header_rows() + R"(<row r="3"><c r="A3"><v>1</v></c><c r="B3" t="s"><v>one</v></c></row>)", "",
                     "<si><t>a</t></si>");
       },
       open_error("shared-string index \"one\" is not a number")},
      {"SharedIndexNegative",
       [](const fs::path& p) {
         write_sheet(p, header_rows() + R"(<row r="3"><c r="A3"><v>1</v></c><c r="B3" t="s"><v>-1</v></c></row>)", "",
                     "<si><t>a</t></si>");
       },
       open_error("shared-string index \"-1\" is not a number")},
      {"ThreeMillionSharedStrings",
       [](const fs::path& p) {
         std::string sst;
         sst.reserve(3000000 * 24);
         for (int i = 0; i < 3000000; ++i) sst += "<si><t>s" + std::to_string(i) + "</t></si>";
         Package pkg = Package::with_sheet(
             header_rows() + R"(<row r="3"><c r="A3"><v>3</v></c><c r="B3" t="s"><v>2999999</v></c></row>)", "", sst);
         pkg.write(p, stored("xl/sharedStrings.xml"));
       },
       converts({{3, "s2999999"}})},

      // --- Texts too long for a cell
      {"CellText20MB",
       [](const fs::path& p) {
         Package pkg = Package::with_sheet(sheet_rows_with(name_row(3, "1", std::string(20 << 20, 'x'))));
         pkg.write(p, stored("xl/worksheets/sheet1.xml"));
       },
       open_error("a cell text is longer than 16 MiB")},
      {"SharedString20MB",
       [](const fs::path& p) {
         Package pkg = Package::with_sheet(
             header_rows() + R"(<row r="3"><c r="A3"><v>1</v></c><c r="B3" t="s"><v>0</v></c></row>)", "",
             "<si><t>" + std::string(20 << 20, 'y') + "</t></si>");
         pkg.write(p, stored("xl/sharedStrings.xml"));
       },
       open_error("a shared string is longer than 16 MiB")},
  };
  // Without read permission. Permission bits do not stop root, nor anyone on
  // Windows (a file locked against readers is in windows_test.cpp), so this
  // case only means something for another user of a POSIX system.
  cases.push_back({"NoReadPermission",
                   [](const fs::path& p) {
                     write_sheet(p, sheet_rows_with(name_row(3, "1", "a")));
                     fs::permissions(p, fs::perms::none);
                   },
                   open_error("Permission denied"), true});
  return cases;
}

class Hostile : public ::testing::TestWithParam<HostileCase> {
 protected:
  static void SetUpTestSuite() { register_schemas(); }
};

constexpr const char* kEarlierRecordFile = "earlier record file of DB_Name\n";
constexpr const char* kEarlierRendering = "{\"earlier\": \"rendering of DB_Name\"}";

TEST_P(Hostile, ConvertsOrGivesOneClearLineAndKeepsTheEarlierFiles) {
  const HostileCase& c = GetParam();
  if (std::string_view(c.name) == "NoReadPermission" && !permission_bits_apply())
    GTEST_SKIP() << "permission bits do not stop this process from reading (superuser, or Windows)";

  TempDir dir;
  const fs::path workbook = dir / "DB_Name.xlsx";
  c.make(workbook);
  if (::testing::Test::HasFatalFailure()) return;
  const fs::path data = dir / "data";
  fs::create_directory(data);
  write_file(data / "DB_Name.dat", kEarlierRecordFile);
  write_file(data / "DB_Name.json", kEarlierRendering);

  // The reader, from the path, by both its paths.
  xlsx::OpenResult from_path = xlsx::open_workbook(workbook.string());
  EXPECT_EQ(fuzz::dump(from_path), fuzz::dump(xlsx::open_workbook(workbook.string(), {}, xlsx::Parsing::kReference)))
      << "the fast path and the reference differ";
  if (c.expect.kind == Expect::kOpenError) {
    EXPECT_FALSE(from_path.ok());
    EXPECT_NE(from_path.error.find(c.expect.reason), std::string::npos) << from_path.error;
  } else {
    EXPECT_TRUE(from_path.ok()) << from_path.error;
  }
  from_path = {};

  // The table conversion, writing to disk.
  HeldLines console;
  DiskWriter files;
  const std::string fi = workbook.string();
  const std::string fo = (data / "DB_Name.dat").string();
  const Ending ending = convert_and_print(*find_entry("DB_Name"), fi, fo, files, console);

  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(data)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"DB_Name.dat", "DB_Name.json"})) << "a temporary was left behind";

  if (c.expect.kind == Expect::kOpenError) {
    EXPECT_EQ(ending, Ending::kOpenError);
    ASSERT_EQ(console.lines.size(), 1u) << ::testing::PrintToString(console.lines);
    const std::string& line = console.lines[0];
    RecordProperty("console", line);
    EXPECT_EQ(line.rfind("excel file open error: ", 0), 0u) << line;
    EXPECT_NE(line.find(c.expect.reason), std::string::npos) << line;
    const std::string tail = " filename: " + fi;
    EXPECT_TRUE(line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) << line;
    EXPECT_EQ(read_file(data / "DB_Name.dat"), kEarlierRecordFile);
    EXPECT_EQ(read_file(data / "DB_Name.json"), kEarlierRendering);
    // Nothing of what an external entity names was read into any output.
    EXPECT_EQ(line.find("root:"), std::string::npos);
  } else {
    EXPECT_EQ(ending, Ending::kConverted) << ::testing::PrintToString(console.lines);
    EXPECT_TRUE(console.lines.empty()) << ::testing::PrintToString(console.lines);
    server::DB_NameArray list;
    ASSERT_TRUE(list.ParseFromString(read_file(data / "DB_Name.dat")));
    std::vector<std::pair<int, std::string>> rows;
    for (const server::DB_Name& r : list.arr()) rows.emplace_back(r.id(), r.name());
    EXPECT_EQ(rows, c.expect.rows);
    const std::string json = read_file(data / "DB_Name.json");
    for (const auto& [id, name] : c.expect.rows)
      EXPECT_NE(json.find("\"Name\": \"" + name + "\""), std::string::npos) << json;
  }

  // The reader from the same bytes in memory, as the fuzz targets open them.
  if (!c.path_only) {
    const std::string bytes = read_file(workbook);
    xlsx::OpenResult from_memory = xlsx::open_workbook(std::as_bytes(std::span(bytes.data(), bytes.size())));
    EXPECT_EQ(from_memory.ok(), c.expect.kind == Expect::kConverts) << from_memory.error;
    EXPECT_NE(from_memory.error.find(c.expect.reason), std::string::npos) << from_memory.error;
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Hostile, ::testing::ValuesIn(hostile_cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.name);
                         });

// Counts the bytes a conversion hands to its files.
class CountingFiles final : public FileWriter {
 public:
  explicit CountingFiles(FileWriter& inner) : inner_(inner) {}
  std::unique_ptr<OutputFile> create(const std::string& path) override {
    return std::make_unique<File>(inner_.create(path), appended);
  }
  std::uint64_t appended = 0;

 private:
  class File final : public OutputFile {
   public:
    File(std::unique_ptr<OutputFile> inner, std::uint64_t& count) : inner_(std::move(inner)), count_(count) {}
    void append(std::string_view bytes) override {
      count_ += bytes.size();
      inner_->append(bytes);
    }
    bool commit(std::string* error) override { return inner_->commit(error); }

   private:
    std::unique_ptr<OutputFile> inner_;
    std::uint64_t& count_;
  };
  FileWriter& inner_;
};

// One shared string of 8 MiB named by 70 cells of a text column would be
// copied into 70 records, 560 MiB in each output from a workbook of a few
// kilobytes: the conversion stops at its output limit with the two fault
// lines, having written no more than the limit, and the earlier files stay.
TEST(HostileRecords, CopiesOfOneLargeSharedStringStopAtTheOutputLimit) {
  TempDir dir;
  const fs::path workbook = dir / "DB_Name.xlsx";
  std::string rows = header_rows();
  for (int r = 3; r < 73; ++r) {
    const std::string n = std::to_string(r);
    rows +=
        "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n + "\" t=\"s\"><v>0</v></c></row>";
  }
  write_sheet(workbook, rows, "", "<si><t>" + std::string(std::size_t{8} << 20, 'x') + "</t></si>");
  ASSERT_LT(fs::file_size(workbook), TableConversion::kOutputFloorBytes / TableConversion::kOutputPerWorkbookByte);
  const fs::path data = dir / "data";
  fs::create_directory(data);
  write_file(data / "DB_Name.dat", kEarlierRecordFile);
  write_file(data / "DB_Name.json", kEarlierRendering);

  HeldLines console;
  DiskWriter disk;
  CountingFiles files(disk);
  EXPECT_EQ(
      convert_and_print(*find_entry("DB_Name"), workbook.string(), (data / "DB_Name.dat").string(), files, console),
      Ending::kFault);
  ASSERT_EQ(console.lines.size(), 2u) << ::testing::PrintToString(console.lines);
  EXPECT_EQ(console.lines[0],
            " panic,error=the record file, rendering and console lines of this table would pass 128 MiB, the limit "
            "for its workbook");
  EXPECT_EQ(console.lines[1].rfind("stack--->", 0), 0u);
  EXPECT_LE(files.appended, TableConversion::kOutputFloorBytes);
  EXPECT_EQ(read_file(data / "DB_Name.dat"), kEarlierRecordFile);
  EXPECT_EQ(read_file(data / "DB_Name.json"), kEarlierRendering);
}

// The output limit grows with the workbook: a large workbook may write as
// much as it may inflate to.
TEST(HostileRecords, OutputLimitFollowsTheWorkbook) {
  EXPECT_EQ(output_limit_for(0), TableConversion::kOutputFloorBytes);
  EXPECT_EQ(output_limit_for(100'000), TableConversion::kOutputFloorBytes);
  EXPECT_EQ(output_limit_for(std::uint64_t{50} << 20), (std::uint64_t{50} << 20) * 250);
  EXPECT_EQ(output_limit_for(UINT64_MAX), UINT64_MAX);
}

}  // namespace
}  // namespace agc::testing
