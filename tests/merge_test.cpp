// agc-merge: the three-way merge of a table workbook. The main property: for
// random edits of two sides that do not overlap, the merged workbook loads
// as the table both sides' edits make (written by the same writer and
// converted), whatever writer made the workbooks; the conflict kinds and the
// changes refused one by one; and the program's statuses and writing.
#include "merge/merge.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/conflict_marker.h"
#include "converter/catalogue.h"
#include "converter/schemas.h"
#include "diff/records.h"
#include "merge/sheet_xml.h"
#include "tests/fixture.h"
#include "tests/package.h"
#include "tests/program.h"
#include "xlsx/archive.h"
#include "xlsx/workbook.h"

namespace agc::testing {
namespace {

using merge::ConflictKind;
using merge::Outcome;
using merge::TableMerge;

// A table as a workbook holds it: two header rows, then data rows of cell
// texts from column A (the first one the row's Id).
struct Table {
  std::vector<std::vector<std::string>> headers, rows;
};

// How a workbook's sheet is written.
enum class Writer {
  kSample,  // the bundled sample's own package (shared strings, styles), its sheet data replaced
  kShared,  // a minimal package whose texts are shared strings
  kInline,  // inline strings, the main namespace bound to a prefix ("x:")
};

bool is_number(const std::string& text) {
  return !text.empty() && text.size() < 16 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         (text == "0" || text[0] != '0');
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  return out;
}

const CatalogueEntry& task() { return *find_entry("DB_Task"); }

std::string sample_path() { return (samples_dir() / "DB_Task.xlsx").string(); }

// The sample's table, read as agc reads it.
Table sample_table() {
  const xlsx::OpenResult opened = xlsx::open_workbook(sample_path());
  EXPECT_TRUE(opened.ok()) << opened.error;
  const xlsx::Worksheet& sheet = opened.workbook->worksheets.at(0);
  Table table;
  for (std::uint32_t p = 0; p < sheet.position_count(); ++p) {
    const xlsx::RowView row = sheet.row(p);
    std::vector<std::string> texts;
    for (std::uint32_t c = 0; c < row.cell_count(); ++c) texts.emplace_back(row.text(c));
    (p < 2 ? table.headers : table.rows).push_back(texts);
  }
  return table;
}

// The sheet XML of `table`, and the shared strings it uses (appended to `shared`).
std::string sheet_data(const Table& table, Writer writer, std::vector<std::string>* shared) {
  const std::string p = writer == Writer::kInline ? "x:" : "";
  std::string out;
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < shared->size(); ++i) index.emplace((*shared)[i], i);
  auto write_row = [&](std::size_t number, const std::vector<std::string>& texts) {
    out += "<" + p + "row r=\"" + std::to_string(number) + "\">";
    for (std::size_t c = 0; c < texts.size(); ++c) {
      const std::string& text = texts[c];
      if (text.empty()) continue;
      const std::string ref = xlsx::cell_name(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(number));
      const std::string style = writer == Writer::kSample && number <= 2 ? " s=\"1\"" : "";
      if (is_number(text)) {
        out += "<" + p + "c r=\"" + ref + "\"" + style + "><" + p + "v>" + text + "</" + p + "v></" + p + "c>";
      } else if (writer == Writer::kInline) {
        out += "<" + p + "c r=\"" + ref + "\" t=\"inlineStr\"><" + p + "is><" + p + "t>" + escaped(text) + "</" + p +
               "t></" + p + "is></" + p + "c>";
      } else {
        auto [at, fresh] = index.emplace(text, shared->size());
        if (fresh) shared->push_back(text);
        out += "<c r=\"" + ref + "\"" + style + " t=\"s\"><v>" + std::to_string(at->second) + "</v></c>";
      }
    }
    out += "</" + p + "row>";
  };
  std::size_t number = 1;
  for (const auto& row : table.headers) write_row(number++, row);
  for (const auto& row : table.rows) write_row(number++, row);
  return out;
}

std::string shared_strings_xml(const std::vector<std::string>& shared) {
  std::string out = std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><sst xmlns=")") + kMainNs +
                    "\" count=\"" + std::to_string(shared.size()) + "\" uniqueCount=\"" +
                    std::to_string(shared.size()) + "\">";
  for (const std::string& s : shared) out += "<si><t>" + escaped(s) + "</t></si>";
  return out + "</sst>";
}

// Reads the parts of a package file.
std::map<std::string, std::string> parts_of(const std::string& bytes) {
  std::map<std::string, std::string> parts;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* zip = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!zip) {
    zip_source_free(src);
    return parts;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    if (f) {
      zip_fread(f, data.data(), data.size());
      zip_fclose(f);
    }
    parts[st.name] = data;
  }
  zip_close(zip);
  return parts;
}

// Writes `table` as `writer` writes it, into `path`.
void write_table(const Table& table, Writer writer, const std::filesystem::path& path) {
  std::vector<std::string> shared;
  if (writer == Writer::kSample) {
    // The sample's package: its shared strings kept (and added to), its sheet's rows replaced.
    std::map<std::string, std::string> parts = parts_of(read_file(sample_path()));
    const std::string sst = parts.at("xl/sharedStrings.xml");
    for (std::size_t at = sst.find("<t>"); at != std::string::npos; at = sst.find("<t>", at + 1))
      shared.push_back(sst.substr(at + 3, sst.find("</t>", at) - at - 3));
    std::string& sheet = parts.at("xl/worksheets/sheet1.xml");
    const std::size_t begin = sheet.find("<sheetData>") + 11, end = sheet.find("</sheetData>");
    sheet = sheet.substr(0, begin) + sheet_data(table, writer, &shared) + sheet.substr(end);
    // The dimension as the rows have it.
    const std::size_t dim = sheet.find("<dimension ref=\"");
    sheet = sheet.substr(0, dim) + "<dimension ref=\"A1:J" + std::to_string(table.rows.size() + 2) + "\"/>" +
            sheet.substr(sheet.find("/>", dim) + 2);
    parts["xl/sharedStrings.xml"] = shared_strings_xml(shared);
    Package package;
    for (const auto& [name, bytes] : parts) package.set(name, bytes);
    package.write(path);
    return;
  }
  std::string data = sheet_data(table, writer, &shared);
  Package package = Package::with_sheet("", "", writer == Writer::kShared ? "<si><t>x</t></si>" : "");
  if (writer == Writer::kInline) {
    package.set("xl/worksheets/sheet1.xml",
                std::string(R"(<?xml version="1.0" encoding="UTF-8"?><x:worksheet xmlns:x=")") + kMainNs +
                    R"("><x:sheetData>)" + data + "</x:sheetData></x:worksheet>");
  } else {
    package.set("xl/worksheets/sheet1.xml", Package::sheet_xml(data));
    package.set("xl/sharedStrings.xml", shared_strings_xml(shared));
  }
  package.write(path);
}

// The records of a workbook, each by its canonical encoding, in order.
std::vector<std::string> records_of(const std::filesystem::path& path, std::vector<std::string>* keys = nullptr) {
  const diff::Loaded loaded = diff::load_workbook(task(), path.string());
  EXPECT_TRUE(loaded.ok()) << path << ": " << loaded.error;
  std::vector<std::string> records;
  if (!loaded.ok()) return records;
  for (std::size_t i = 0; i < loaded.records->size(); ++i) {
    records.emplace_back(loaded.records->record(i));
    if (keys) keys->push_back(loaded.records->key(i));
  }
  return records;
}

// Writes the merge's bytes to `path`.
void write_bytes(const TableMerge& m, const std::filesystem::path& path) { write_file(path, m.bytes); }

class Merge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { register_schemas(); }
  TempDir dir;

  std::string path(const std::string& side) {
    std::filesystem::create_directories(dir.path() / side);
    return (dir.path() / side / "DB_Task.xlsx").string();
  }
  TableMerge merge3(const Table& base, const Table& ours, const Table& theirs, Writer writer = Writer::kSample,
                    const merge::Options& options = {}) {
    write_table(base, writer, path("base"));
    write_table(ours, writer, path("ours"));
    write_table(theirs, writer, path("theirs"));
    return merge::merge_workbooks(task(), path("base"), path("ours"), path("theirs"), options);
  }
  // The text the merged workbook's cell `ref` holds.
  std::string cell_text(const TableMerge& m, const std::string& ref) {
    write_bytes(m, path("merged"));
    const xlsx::OpenResult opened = xlsx::open_workbook(path("merged"));
    EXPECT_TRUE(opened.ok());
    std::uint32_t column = 0, row = 0;
    bool has_column = false;
    xlsx::parse_cell_ref(ref, column, row, has_column);
    return std::string(opened.workbook->worksheets[0].row(row - 1).text(column));
  }
};

// A table of the sample's rows, and more like them, `rows` in all.
Table base_table(std::size_t rows) {
  Table t = sample_table();
  for (std::size_t i = t.rows.size(), from = 0; i < rows; ++i, ++from) {
    std::vector<std::string> row = t.rows[from % 18];
    row[0] = std::to_string(5000 + i);
    t.rows.push_back(row);
  }
  t.rows.resize(rows);
  return t;
}

std::size_t find_row(const Table& t, const std::string& id) {
  for (std::size_t i = 0; i < t.rows.size(); ++i)
    if (t.rows[i][0] == id) return i;
  return t.rows.size();
}

// One side's edits of the base: each touches rows no other side touches.
struct Edits {
  std::map<std::string, std::vector<std::string>> changed;  // by Id: the row as changed
  std::set<std::string> removed;
  std::vector<std::string> added;  // Ids, in the side's order
  bool moved = false;
  Table table;  // the side's table
};

Edits edit(const Table& base, std::vector<std::string>& free_ids, std::mt19937& random, bool move,
           const std::string& first_new_id) {
  Edits e;
  e.table = base;
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const std::size_t ops = 1 + pick(6);
  std::size_t next_id = std::stoul(first_new_id);
  for (std::size_t k = 0; k < ops; ++k) {
    const int op = static_cast<int>(pick(move ? 4 : 3));
    if (free_ids.empty()) break;
    const std::size_t which = pick(free_ids.size());
    const std::string id = free_ids[which];
    std::size_t at = find_row(e.table, id);
    if (op == 0) {  // change a cell (never the Id)
      free_ids.erase(free_ids.begin() + static_cast<std::ptrdiff_t>(which));
      auto& row = e.table.rows[at];
      const std::size_t column = 1 + pick(9);
      if (row.size() <= column) row.resize(column + 1);
      row[column] = row[column].empty() ? "3" : row[column] + "7";
      e.changed[id] = row;
    } else if (op == 1) {  // remove a row
      free_ids.erase(free_ids.begin() + static_cast<std::ptrdiff_t>(which));
      e.table.rows.erase(e.table.rows.begin() + static_cast<std::ptrdiff_t>(at));
      e.removed.insert(id);
    } else if (op == 2) {  // add a row, a copy of another with a new Id
      std::vector<std::string> row = e.table.rows[pick(e.table.rows.size())];
      row[0] = std::to_string(next_id++);
      e.table.rows.insert(e.table.rows.begin() + static_cast<std::ptrdiff_t>(pick(e.table.rows.size() + 1)), row);
      e.added.push_back(row[0]);
    } else {  // move a row
      free_ids.erase(free_ids.begin() + static_cast<std::ptrdiff_t>(which));
      std::vector<std::string> row = e.table.rows[at];
      e.table.rows.erase(e.table.rows.begin() + static_cast<std::ptrdiff_t>(at));
      const std::size_t to = pick(e.table.rows.size() + 1);
      if (to != at) e.moved = true;
      e.table.rows.insert(e.table.rows.begin() + static_cast<std::ptrdiff_t>(to), row);
    }
  }
  return e;
}

// The table that both sides' edits make: `primary`'s order (ours', unless
// only theirs moved rows), the other side's new rows after the nearest row
// before them on that side that the merge keeps.
Table expected_merge(const Table& base, const Edits& ours, const Edits& theirs) {
  const bool theirs_first = theirs.moved && !ours.moved;
  const Edits& p = theirs_first ? theirs : ours;
  const Edits& s = theirs_first ? ours : theirs;
  Table t;
  t.headers = base.headers;
  for (const auto& row : p.table.rows) {
    const std::string& id = row[0];
    if (s.removed.count(id)) continue;
    auto changed = s.changed.find(id);
    t.rows.push_back(changed != s.changed.end() ? changed->second : row);
  }
  std::string last;
  for (const auto& row : s.table.rows) {
    const std::string& id = row[0];
    if (std::find(s.added.begin(), s.added.end(), id) == s.added.end()) {
      if (find_row(t, id) < t.rows.size()) last = id;
      continue;
    }
    const std::size_t at = last.empty() ? 0 : find_row(t, last) + 1;
    t.rows.insert(t.rows.begin() + static_cast<std::ptrdiff_t>(at), row);
    last = id;
  }
  return t;
}

TEST_F(Merge, RandomEditsThatDoNotOverlapMergeToBothSidesEditsOnEveryWriter) {
  for (Writer writer : {Writer::kSample, Writer::kShared, Writer::kInline}) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE("writer " + std::to_string(static_cast<int>(writer)) + ", seed " + std::to_string(seed));
      std::mt19937 random(seed);
      const Table base = base_table(12 + seed % 20);
      std::vector<std::string> free_ids;
      for (const auto& row : base.rows) free_ids.push_back(row[0]);
      std::shuffle(free_ids.begin(), free_ids.end(), random);
      // One side at most moves rows: two sides moving rows differently is a conflict.
      const bool ours_move = seed % 3 == 1, theirs_move = seed % 3 == 2;
      const Edits ours = edit(base, free_ids, random, ours_move, "9000");
      const Edits theirs = edit(base, free_ids, random, theirs_move, "9500");
      const TableMerge m = merge3(base, ours.table, theirs.table, writer);
      ASSERT_EQ(m.outcome, Outcome::kClean) << m.trouble;
      write_bytes(m, path("merged"));
      write_table(expected_merge(base, ours, theirs), writer, path("expected"));
      EXPECT_EQ(records_of(path("merged")), records_of(path("expected")));

      // Every entry of ours' package but the sheet and the shared strings is as it was.
      const auto ours_parts = parts_of(read_file(path("ours"))), merged_parts = parts_of(m.bytes);
      ASSERT_EQ(ours_parts.size(), merged_parts.size());
      for (const auto& [name, bytes] : ours_parts) {
        if (name != "xl/worksheets/sheet1.xml" && name != "xl/sharedStrings.xml") {
          EXPECT_EQ(merged_parts.at(name), bytes) << name;
        }
      }

      // Ours and theirs swapped: the same records, by key.
      const TableMerge swapped =
          merge::merge_workbooks(task(), path("base"), path("theirs"), path("ours"), merge::Options{});
      ASSERT_EQ(swapped.outcome, Outcome::kClean) << swapped.trouble;
      write_bytes(swapped, path("swapped"));
      std::vector<std::string> keys, swapped_keys;
      const auto records = records_of(path("merged"), &keys),
                 swapped_records = records_of(path("swapped"), &swapped_keys);
      std::map<std::string, std::string> by_key, swapped_by_key;
      for (std::size_t i = 0; i < keys.size(); ++i) by_key[keys[i]] = records[i];
      for (std::size_t i = 0; i < swapped_keys.size(); ++i) swapped_by_key[swapped_keys[i]] = swapped_records[i];
      EXPECT_EQ(by_key, swapped_by_key);
    }
  }
}

TEST_F(Merge, ASideUnchangedTakesTheOtherWhole) {
  const Table base = base_table(20);
  Table ours = base;
  ours.rows[3][5] = "77";
  write_table(base, Writer::kSample, path("base"));
  write_table(ours, Writer::kSample, path("ours"));
  // merge(B, O, O) is O, merge(B, B, T) is T, merge(B, O, B) is O: their bytes.
  const std::string o = read_file(path("ours"));
  for (const auto& [b, x, y, expected] : {std::tuple{"base", "ours", "ours", "ours"},
                                          {"base", "base", "ours", "ours"},
                                          {"base", "ours", "base", "ours"}}) {
    const TableMerge m = merge::merge_workbooks(task(), path(b), path(x), path(y), merge::Options{});
    EXPECT_EQ(m.outcome, Outcome::kClean);
    EXPECT_EQ(m.bytes, read_file(path(expected)));
  }
}

TEST_F(Merge, ARemovedMiddleRowDoesNotEndTheTable) {
  const Table base = base_table(10);
  Table ours = base, theirs = base;
  ours.rows[7][5] = "4242";                    // F10
  theirs.rows.erase(theirs.rows.begin() + 4);  // the row of Id 1005
  const TableMerge m = merge3(base, ours, theirs);
  ASSERT_EQ(m.outcome, Outcome::kClean) << m.trouble;
  EXPECT_EQ(m.from_ours, 1u);
  EXPECT_EQ(m.from_theirs, 1u);
  write_bytes(m, path("merged"));
  std::vector<std::string> keys;
  EXPECT_EQ(records_of(path("merged"), &keys).size(), 9u);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "1005"), 0);
  EXPECT_EQ(cell_text(m, "F9"), "4242");  // moved up a row with the rows below the removed one
}

TEST_F(Merge, EachKindOfConflictIsMarkedInItsCell) {
  const Table base = base_table(10);
  struct Case {
    const char* name;
    std::function<void(Table& ours, Table& theirs)> edit;
    ConflictKind kind;
    const char* cell;    // where the marker is, in the merged sheet
    const char* marker;  // what it says
  };
  std::vector<std::string> added = base.rows[2];
  added[0] = "7777";
  const Case cases[] = {
      {"a cell changed on both sides", [](Table& o, Table& t) { o.rows[2][5] = "8", t.rows[2][5] = "6"; },
       ConflictKind::kCell, "F5", "<<<< ours: 8 | base: 5 | theirs: 6 >>>>"},
      {"a row removed on one side, changed on the other",
       [](Table& o, Table& t) { o.rows[2][5] = "8", t.rows.erase(t.rows.begin() + 2); }, ConflictKind::kRemovedChanged,
       "F5", "<<<< ours: 8 | base: 5 | theirs: (row removed) >>>>"},
      {"a row added on both sides with other cells",
       [&](Table& o, Table& t) {
         o.rows.push_back(added);
         t.rows.push_back(added);
         t.rows.back()[5] = "9";
       },
       ConflictKind::kAddedBoth, "F13", "<<<< ours: 5 | base: (no row) | theirs: 9 >>>>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table ours = base, theirs = base;
    c.edit(ours, theirs);
    // The marker reads as written in a shared string and in an inline one.
    for (Writer writer : {Writer::kShared, Writer::kInline}) {
      const TableMerge m = merge3(base, ours, theirs, writer);
      ASSERT_EQ(m.outcome, Outcome::kConflicts) << m.trouble;
      EXPECT_EQ(cell_text(m, c.cell), c.marker);
    }
    const TableMerge m = merge3(base, ours, theirs);
    ASSERT_EQ(m.outcome, Outcome::kConflicts) << m.trouble;
    ASSERT_EQ(m.conflicts.size(), 1u);
    EXPECT_EQ(m.conflicts[0].kind, c.kind);
    EXPECT_EQ(m.conflicts[0].merged, c.cell);
    EXPECT_EQ(m.conflicts[0].column, "TargetTimes");
    EXPECT_EQ(cell_text(m, c.cell), c.marker);
    EXPECT_TRUE(is_conflict_marker(cell_text(m, c.cell)));
    // Without markers, the cell keeps ours' value, the conflict still reported.
    merge::Options no_markers;
    no_markers.markers = false;
    const TableMerge kept = merge3(base, ours, theirs, Writer::kSample, no_markers);
    ASSERT_EQ(kept.outcome, Outcome::kConflicts);
    EXPECT_EQ(cell_text(kept, c.cell), c.kind == ConflictKind::kRemovedChanged
                                           ? "8"
                                           : ours.rows[c.kind == ConflictKind::kAddedBoth ? 10 : 2][5]);
  }
  // Labels name the sides.
  Table ours = base, theirs = base;
  ours.rows[2][5] = "8", theirs.rows[2][5] = "6";
  merge::Options labelled;
  labelled.labels = {"HEAD", "merge base", "feature"};
  EXPECT_EQ(cell_text(merge3(base, ours, theirs, Writer::kSample, labelled), "F5"),
            "<<<< HEAD: 8 | merge base: 5 | feature: 6 >>>>");
}

TEST_F(Merge, BothSidesMovingRowsApartIsAnOrderConflictOursOrderKept) {
  const Table base = base_table(10);
  Table ours = base, theirs = base;
  std::swap(ours.rows[1], ours.rows[2]);
  std::swap(theirs.rows[5], theirs.rows[6]);
  const TableMerge m = merge3(base, ours, theirs);
  ASSERT_EQ(m.outcome, Outcome::kConflicts) << m.trouble;
  ASSERT_EQ(m.conflicts.size(), 1u);
  EXPECT_EQ(m.conflicts[0].kind, ConflictKind::kOrder);
  write_bytes(m, path("merged"));
  write_table(ours, Writer::kSample, path("expected"));
  EXPECT_EQ(records_of(path("merged")), records_of(path("expected")));
}

TEST_F(Merge, ValuesThatLoadTheSameOnBothSidesTakeOursAndAreNoted) {
  const Table base = base_table(10);
  Table ours = base, theirs = base;
  // J: Position, a number list, whose pieces are read trimmed.
  ours.rows[3][9] = "2|3";
  theirs.rows[3][9] = "2| 3";
  const TableMerge m = merge3(base, ours, theirs);
  ASSERT_EQ(m.outcome, Outcome::kClean) << m.trouble;
  ASSERT_EQ(m.notes.size(), 1u);
  EXPECT_NE(m.notes[0].find("J6 Position: both sides wrote values that load the same (2|3, 2| 3)"), std::string::npos)
      << m.notes[0];
  EXPECT_EQ(cell_text(m, "J6"), "2|3");
}

TEST_F(Merge, WhatAMergeCannotDoIsTroubleAndNothingIsMade) {
  const Table base = base_table(10);
  struct Case {
    const char* name;
    std::function<void(Table& ours, Table& theirs)> edit;
    std::function<void(std::string& sheet)> sheet_xml;  // an edit of a side's sheet XML
    const char* says;
  };
  const Case cases[] = {
      {"a repeated key", [](Table&, Table& t) { t.rows[4][0] = "1003"; }, nullptr,
       "Id 1003 repeats in theirs: a merge needs unique keys"},
      {"a changed header", [](Table&, Table& t) { t.headers[1][3] = "new"; }, nullptr, "header rows differ"},
      {"a formula cell taken", [](Table& o, Table&) { o.rows[0][5] = "8"; },
       [](std::string& x) {
         const std::size_t at = x.find("<c r=\"G4\"><v>");
         x.replace(at, 13, "<c r=\"G4\"><f>1+1</f><v>");
       },
       "formula cell G4 of theirs"},
      {"merged cells in rows that move", [](Table&, Table& t) { t.rows.erase(t.rows.begin() + 1); },
       [](std::string& x) {
         x.replace(x.find("</sheetData>"), 12,
                   "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"B7:C7\"/></mergeCells>");
       },
       "merged cells in rows 7-7, and the merge would move rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table ours = base, theirs = base;
    ours.rows[8][4] = "99";  // ours changed too: no side is the base unchanged
    c.edit(ours, theirs);
    write_table(base, Writer::kSample, path("base"));
    write_table(ours, Writer::kSample, path("ours"));
    write_table(theirs, Writer::kSample, path("theirs"));
    if (c.sheet_xml) {
      // The change goes to the side a merge writes from: theirs' for a cell
      // taken from it, ours' for what ours' sheet keeps.
      const std::string side = std::string(c.name).find("merged") != std::string::npos ? "ours" : "theirs";
      auto parts = parts_of(read_file(path(side)));
      c.sheet_xml(parts.at("xl/worksheets/sheet1.xml"));
      Package p;
      for (const auto& [n, b] : parts) p.set(n, b);
      p.write(path(side));
    }
    const TableMerge m = merge::merge_workbooks(task(), path("base"), path("ours"), path("theirs"), merge::Options{});
    EXPECT_EQ(m.outcome, Outcome::kTrouble);
    EXPECT_NE(m.trouble.find(c.says), std::string::npos) << m.trouble;
    EXPECT_TRUE(m.bytes.empty());
  }
}

TEST_F(Merge, ARowOfEveryColumnMergesColumnByColumn) {
  // Theirs writes a text in every column of a row, as far as a sheet goes,
  // and ours changes a field of the same row: each cell is merged on its
  // own, in time that grows with the columns, not with their square.
  const Table base = base_table(10);
  Table ours = base, theirs = base;
  ours.rows[2][5] = "8";
  theirs.rows[2].resize(xlsx::kMaxColumns);
  for (std::size_t c = 10; c < xlsx::kMaxColumns; ++c) theirs.rows[2][c] = "n" + std::to_string(c);
  const TableMerge m = merge3(base, ours, theirs, Writer::kShared);
  ASSERT_EQ(m.outcome, Outcome::kClean) << m.trouble;
  EXPECT_EQ(m.from_theirs, xlsx::kMaxColumns - 10);
  EXPECT_EQ(cell_text(m, "F5"), "8");
  EXPECT_EQ(cell_text(m, "XFD5"), "n16383");
}

TEST(MergeSheets, EveryCorpusSheetThatOpensStreamsBackWholeRowByRow) {
  // The merge rewrites ours' sheet a row at a time, copying what it does not
  // change: the pieces it is handed (before the rows, each row, after them)
  // must be the part whole, for every producer's sheets. A sheet shaped
  // past what the merge follows (UTF-16, rows out of order or numbered 0,
  // cells referenced by number) is refused with a sentence, which a merge
  // of it reports as trouble.
  const std::filesystem::path corpus = corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus beside this clone";
  class Joined final : public merge::SheetEvents {
   public:
    std::string xml;
    std::size_t rows = 0, unread_rows = 0;
    void restart() override { *this = Joined(); }
    void head(std::string_view bytes, const merge::SheetHead&) override { xml.append(bytes); }
    void row(const merge::XmlRow&, std::string_view element, std::string_view before) override {
      xml.append(before);
      xml.append(element);
      ++rows;
      std::vector<merge::XmlCell> cells;
      std::string error;
      if (!merge::cells_of(element, &cells, &error)) {
        ++unread_rows;
        EXPECT_FALSE(error.empty());
      }
    }
    void tail(std::string_view bytes, const merge::SheetTail&) override { xml.append(bytes); }

   private:
    Joined& operator=(const Joined&) = default;
    Joined(const Joined&) = default;

   public:
    Joined() = default;
  };
  std::size_t sheets = 0, refused = 0;
  for (const auto& file : std::filesystem::recursive_directory_iterator(corpus)) {
    if (!file.is_regular_file()) continue;
    const std::string path = file.path().string();
    if (!xlsx::open_workbook(path).ok()) continue;
    SCOPED_TRACE(path);
    std::string error;
    const auto archive = xlsx::Archive::open_file(path, &error);
    xlsx::PackageParts parts;
    ASSERT_TRUE(archive && xlsx::locate_parts(*archive, {}, &parts, &error)) << error;
    if (parts.worksheets.empty()) continue;
    std::string whole;
    ASSERT_TRUE(xlsx::read_whole_part(*archive, parts.worksheets[0], {}, &whole, &error)) << error;
    Joined joined;
    error.clear();
    if (!merge::stream_sheet(*archive, parts.worksheets[0], {}, joined, &error)) {
      EXPECT_FALSE(error.empty());
      ++refused;
      continue;
    }
    EXPECT_EQ(joined.xml, whole);
    ++sheets;
  }
  // Nearly every producer's sheet streams.
  EXPECT_GT(sheets, 20 * refused);
}

TEST_F(Merge, ALongTextInManyCellsOnBothSidesIsTroubleNotMemoryWithoutEnd) {
  // A few hundred kilobytes of workbook whose every cell right of the
  // schema, in a few rows of all 16,384 columns, names one long shared
  // string, another on each side: each cell is a conflict, and each marker
  // would hold both texts. The merge stops at its limit, saying so.
  // Eight such rows pass the number of conflicts a merge marks; five stay
  // below it, and their texts pass what a merge holds of them.
  for (int last_row : {11, 8}) {
    SCOPED_TRACE(last_row);
    auto sides = [&](char fill) {
      std::vector<std::string> shared = {"Id", std::string(30000, fill)};
      std::string rows =
          "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row><row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c></row>";
      for (int r = 3; r < last_row; ++r) {
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r) +
                "</v></c>";
        for (std::uint32_t c = 10; c < xlsx::kMaxColumns; ++c)
          rows += "<c r=\"" + xlsx::cell_name(c, static_cast<std::uint32_t>(r)) + "\" t=\"s\"><v>1</v></c>";
        rows += "</row>";
      }
      Package p = Package::with_sheet("", "", "<si><t>x</t></si>");
      p.set("xl/worksheets/sheet1.xml", Package::sheet_xml(rows));
      p.set("xl/sharedStrings.xml", shared_strings_xml(shared));
      return p;
    };
    sides('b').write(path("base"));
    sides('o').write(path("ours"));
    sides('t').write(path("theirs"));
    const TableMerge m = merge::merge_workbooks(task(), path("base"), path("ours"), path("theirs"), merge::Options{});
    EXPECT_EQ(m.outcome, Outcome::kTrouble);
    EXPECT_NE(m.trouble.find("more conflicts than a merge marks"), std::string::npos) << m.trouble;
  }
}

// The program: its statuses, where it writes, and its reports.
TEST_F(Merge, TheProgramWritesInPlaceOfOursOrWhereToldAndExitsByTheOutcome) {
  const std::string program = program_path("agc-merge", AGC_MERGE_PATH);
  const Table base = base_table(10);
  Table ours = base, theirs = base;
  ours.rows[2][5] = "8";
  theirs.rows[3][5] = "6";
  write_table(base, Writer::kSample, path("base"));
  write_table(ours, Writer::kSample, path("ours"));
  write_table(theirs, Writer::kSample, path("theirs"));
  const std::string before = read_file(path("ours"));

  ProgramRun run = run_program(program, {"--dry-run", path("base"), path("ours"), path("theirs")});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("DB_Task: merged cleanly, 2 changes merged (1 from theirs, 1 from ours)"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(read_file(path("ours")), before);

  run = run_program(program, {path("base"), path("ours"), path("theirs"), "-o", path("out")});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(read_file(path("ours")), before);
  EXPECT_EQ(records_of(path("out")).size(), 10u);

  // As git runs it: temporary names, the table from --name; ours replaced.
  std::filesystem::copy_file(path("base"), dir.path() / ".merge_file_a");
  std::filesystem::copy_file(path("ours"), dir.path() / ".merge_file_b");
  std::filesystem::copy_file(path("theirs"), dir.path() / ".merge_file_c");
  run = run_program(program, {(dir.path() / ".merge_file_a").string(), (dir.path() / ".merge_file_b").string(),
                              (dir.path() / ".merge_file_c").string(), "--name", "samples/DB_Task.xlsx"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(read_file(dir.path() / ".merge_file_b"), read_file(path("out")));

  // A conflict: 1, the conflict's line, the marker written.
  theirs.rows[2][5] = "6";
  write_table(theirs, Writer::kSample, path("theirs"));
  run = run_program(program, {path("base"), path("ours"), path("theirs"), "-o", path("out")});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("DB_Task: 1 conflict, 1 change merged (1 from theirs, 0 from ours)"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Id 1003 F5 TargetTimes: base 5, ours 8, theirs 6"), std::string::npos) << run.output;
  // Where a side has the row elsewhere, the line names its cell there.
  Table shifted = theirs;
  shifted.rows.erase(shifted.rows.begin());  // Id 1001 removed: the rows after it move up
  write_table(shifted, Writer::kSample, path("shifted"));
  run = run_program(program, {"--dry-run", path("base"), path("ours"), path("shifted")});
  EXPECT_NE(run.output.find("Id 1003 F4 TargetTimes: base 5 (F5), ours 8 (F5), theirs 6"), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("theirs 6 ("), std::string::npos) << run.output;
  run = run_program(program, {"--json", "--dry-run", path("base"), path("ours"), path("theirs")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("\"kind\": \"cell\""), std::string::npos) << run.output;
  run = run_program(program, {"--markdown", "--dry-run", path("base"), path("ours"), path("theirs")});
  EXPECT_NE(run.output.find("| Id 1003 | F5 | TargetTimes | 5 | 8 | 6 |"), std::string::npos) << run.output;

  // Trouble: 2, and nothing written.
  theirs.rows[4][0] = "1003";
  write_table(theirs, Writer::kSample, path("theirs"));
  const std::string out_before = read_file(path("out"));
  run = run_program(program, {path("base"), path("ours"), path("theirs"), "-o", path("out")});
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("agc-merge: DB_Task: Id 1003 repeats in theirs: a merge needs unique keys"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(read_file(path("out")), out_before);

  // Three folders: every table that differs; three without a table are trouble.
  run = run_program(program, {"--dry-run", (dir.path() / "base").string(), (dir.path() / "ours").string(),
                              (dir.path() / "base").string()});
  EXPECT_EQ(run.status, 0) << run.output;
  std::filesystem::create_directories(dir.path() / "empty");
  run = run_program(program, {"--dry-run", (dir.path() / "empty").string(), (dir.path() / "empty").string(),
                              (dir.path() / "empty").string()});
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("no table workbook"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace agc::testing
