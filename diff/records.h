// One side of a comparison: a table's records as the servers would load
// them, from a workbook converted exactly as agc converts it (agc's own table
// conversion, its record file kept in memory), or from a record file decoded
// with the schema compiled in. Each record is kept as its canonical encoding
// (fields in number order, zero values left out, map entries by key), so two
// records are equal exactly when their encodings are, however the file at
// hand happened to encode them.
//
// Errors in the comparison (diff/): a side that cannot be loaded gives a
// Loaded with an error sentence that names the file; nothing is thrown but
// std::bad_alloc and the conversion's Fault for a table without a plan.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/checker.h"
#include "converter/catalogue.h"
#include "converter/record_plan.h"
#include "xlsx/worksheet.h"

namespace google::protobuf {
class Descriptor;
class Message;
}  // namespace google::protobuf

namespace agc::diff {

// What a side's file is.
enum class Source {
  kWorkbook,    // DB_<Table>.xlsx, converted as agc converts it
  kRecordFile,  // DB_<Table>.dat, decoded
};

// What the records of one table may take in memory here (their encodings,
// keys and offsets): a record file of a few hundred megabytes of empty
// records is refused, not turned into gigabytes.
inline constexpr std::size_t kMaxTableBytes = std::size_t{1} << 30;

// The largest record file: libprotobuf parses no message of more bytes, so
// the servers load none. A larger file is refused before it is read.
inline constexpr std::uint64_t kMaxRecordFileBytes = INT_MAX;

// The records of one table, in the order the servers load them.
class TableRecords {
 public:
  TableRecords(const CatalogueEntry& entry, Source source, const xlsx::UsedRange& range = {});

  const CatalogueEntry& entry() const { return *entry_; }
  Source source() const { return source_; }
  const TablePlan& plan() const { return plan_; }
  const google::protobuf::Descriptor& row_type() const { return *row_type_; }
  std::size_t size() const { return ends_.size(); }
  // Canonical encoding of record `i`.
  std::string_view record(std::size_t i) const;
  // The text of record `i`'s key field, value_text() (values.h).
  const std::string& key(std::size_t i) const { return keys_[i]; }
  // Plan index of the key field: the first, unless key_by() chose another.
  std::size_t key_field() const { return key_field_; }
  // Makes field `field` (plan index) the key field, each record's key read
  // again from its encoding.
  void key_by(std::size_t field);
  // A workbook's used range; rows and columns below count from it.
  const xlsx::UsedRange& range() const { return range_; }
  // Sheet row number of record `i`, 0 for a record file.
  std::uint32_t sheet_row(std::size_t i) const;
  // Sheet cell of field `field` (plan index) of record `i` ("F57"), empty
  // for a record file.
  std::string cell(std::size_t i, std::size_t field) const;

  // A workbook's sheet as agc-check sees it while the same conversion runs:
  // the sheet converted, the header texts of the columns read, where the
  // data rows end and why, the notes columns, and the cells a rule did not
  // take as written (the first kKeptPerKind of each kind); null for a
  // record file.
  const check::WorkbookReport* sheet() const { return sheet_ ? &*sheet_ : nullptr; }
  void set_sheet(check::WorkbookReport report);
  // Why field `field` (plan index) of record `i` holds what it does, where
  // its cell holds a merge conflict's marker or a rule did not take its
  // cell's text as written: the finding of its cell (the marker before any
  // rule's; the first, for a list cell of several), or null.
  const check::Finding* why(std::size_t i, std::size_t field) const;

  // Record `i` decoded into `scratch` (a message of row_type()).
  void decode(std::size_t i, google::protobuf::Message& scratch) const;
  // A message of row_type(), for decode().
  std::unique_ptr<google::protobuf::Message> new_record() const;
  // The encodings are expected to take about `bytes` in all (the record
  // file's size), which their buffer then grows to at once (add()).
  void expect(std::size_t bytes) { expected_ = bytes; }
  // Appends a record: its canonical encoding and its first field's key.
  void add(std::string_view encoding, std::string key);

 private:
  const CatalogueEntry* entry_;
  Source source_;
  TablePlan plan_;
  const google::protobuf::Descriptor* row_type_;
  xlsx::UsedRange range_;
  std::string encodings_;          // the records' canonical encodings, one after another
  std::vector<std::size_t> ends_;  // where each record's encoding ends in encodings_
  std::vector<std::string> keys_;
  std::size_t key_field_ = 0;
  std::size_t expected_ = 0;
  std::optional<check::WorkbookReport> sheet_;
  // The findings of sheet_ that say why a cell reads as it does, by cell
  // (sheet row << 32 | column): each one's kind and place among those kept.
  struct FindingAt {
    check::FindingKind kind;
    std::size_t index;
  };
  std::unordered_map<std::uint64_t, FindingAt> why_;
};

struct Loaded {
  std::unique_ptr<TableRecords> records;  // null on failure
  std::string error;                      // why, naming the file
  // A rendering checked against a workbook's (load_workbook()): why it is
  // not what agc renders from the workbook, one sentence naming it; empty
  // when it is, or when none was checked.
  std::string stale_rendering;
  bool ok() const { return records != nullptr; }
};

// The catalogue table and source of a file named "DB_<Table>.xlsx" or
// "DB_<Table>.dat" (the name only, no folder), or nothing.
struct TableFile {
  const CatalogueEntry* entry;
  Source source;
};
std::optional<TableFile> table_file(std::string_view file_name);

// The name that a file named `file_name` (the name only) was most likely
// meant to have, when it names no table but nearly does: a table's name
// and ".xlsx" or ".dat" in other letter case, or without "DB_"
// ("DB_TASK.xlsx", "DB_Task.XLSX", "Task.dat" give "DB_Task.xlsx",
// "DB_Task.xlsx", "DB_Task.dat"). Empty for any other name.
std::string near_miss(std::string_view file_name);

// The base name of a table's JSON rendering, "DB_<Table>.json", as a folder
// lists it (letter case aside on Windows), or null.
const CatalogueEntry* rendering_file(std::string_view file_name);

// The content hash of the file at `path`: FNV-1a 64 of its bytes, read a
// piece at a time, at most the first kMaxHashedBytes of them, as 16 hex
// digits; empty when the file does not open or read.
inline constexpr std::uint64_t kMaxHashedBytes = std::uint64_t{256} << 20;
std::string content_hash(const std::string& path);

// Converts the workbook at `path` as agc converts `entry`'s table. Fails
// where agc would write no record file: the workbook does not open or has
// no worksheet, the conversion faults, a text is not UTF-8. With a
// `rendering` path, the file there is compared byte for byte, a piece at a
// time as the conversion renders, with the JSON rendering agc writes for
// the workbook (Loaded::stale_rendering).
Loaded load_workbook(const CatalogueEntry& entry, const std::string& path, const std::string& rendering = "");
// Reads and decodes the record file at `path` as `entry`'s list record, a
// piece at a time; a file larger than kMaxRecordFileBytes is refused unread.
Loaded load_record_file(const CatalogueEntry& entry, const std::string& path);
// Decodes `bytes`, a record file of `entry`'s table, as libprotobuf's parser
// of the list record reads it (as the servers read it); `name` names it in
// the error. Fails on whatever that parser refuses: bytes cut short, a key
// or a length of more than 5 bytes, a length of 2 GiB or more, a record that
// does not decode, a text that is not UTF-8; and besides, on purpose, on a
// field other than `Arr` and on a field that the row record does not
// declare, or declares in another wire type (a record file of another
// table), both of which the parser would keep as unknown fields.
Loaded decode_records(const CatalogueEntry& entry, Source source, std::string_view bytes, std::string_view name,
                      const xlsx::UsedRange& range = {});
// The file at `path`, by what its name says it is.
Loaded load_file(const std::string& path);
// The file at `path` as `entry`'s table, whatever its name: a workbook when
// its name ends in ".xlsx" or its bytes begin as a zip's do, else a record
// file.
Loaded load_as(const CatalogueEntry& entry, const std::string& path);
// `bytes` (standard input's, `name` naming them) as `entry`'s table: a
// record file decoded, or a workbook (a zip's first bytes) converted from
// a temporary copy.
Loaded load_bytes(const CatalogueEntry& entry, std::string_view bytes, const std::string& name);
// The workbook at `path` converted as agc converts `entry`'s table, its
// records alone: no checker looks on (the records have no sheet()), for a
// tool that only compares what loads; `sheet`, when given, is handed the
// first worksheet's rows as they are read.
Loaded load_converted(const CatalogueEntry& entry, const std::string& path, xlsx::SheetSink* sheet = nullptr);

}  // namespace agc::diff
