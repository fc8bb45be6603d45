// agc-diff's reports: a text block per table for a person (colour on a
// terminal), one JSON document for tools, and a Markdown comment short
// enough for a pull request; and the text form of a table's records that a
// version-control textconv driver shows. A table's rows are written to an
// Output one at a time as they are rendered, so that neither a report nor
// the text holds more than a row at once; the Markdown comment keeps the few
// rows it shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_document.h"
#include "diff/records.h"
#include "diff/table_diff.h"

namespace agc::diff {

// Where a report or a text goes, a piece at a time.
class Output {
 public:
  virtual ~Output() = default;
  virtual void write(std::string_view text) = 0;
};

// An Output that keeps what it is given.
class StringOutput final : public Output {
 public:
  void write(std::string_view piece) override { text += piece; }
  std::string text;
};

// How one table compared.
enum class TableStatus {
  kSame,     // both sides load the same records
  kDiffer,   // they do not
  kAdded,    // the table is on the new side only
  kRemoved,  // the table is on the old side only
  kTrouble,  // a side could not be loaded
};

struct TableResult {
  std::string table;               // "DB_Task"
  std::string old_path, new_path;  // the sides' files; empty for a side without the table
  TableStatus status = TableStatus::kSame;
  std::string error;                // kTrouble: one sentence naming the file
  std::size_t records = 0;          // kAdded, kRemoved: the records of the side that has it
  const TableDiff* diff = nullptr;  // kSame, kDiffer
  // Where a folder's record file is compared with its workbook: why the
  // rendering beside it is not what the workbook renders ("data/DB_Task.json
  // is not the rendering of its records"), a difference of its own; else
  // empty.
  std::string rendering = "";
};

struct ReportOptions {
  bool color = false;         // ANSI colours, for a terminal
  bool quiet = false;         // no line for a table that is the same
  bool ignore_order = false;  // rows that only moved are no difference
};

// How many tables came out how.
struct Totals {
  std::size_t compared = 0, same = 0, differ = 0, added = 0, removed = 0, trouble = 0;
  void count(TableStatus status);
  bool any_difference() const { return differ + added + removed != 0; }
};

// The status of a compared table, given the options.
TableStatus status_of(const TableDiff& diff, const ReportOptions& options);

// A record as one line: each field in declared order as Name=value_text(),
// separated by blanks (so `git diff --word-diff` shows one field a word).
std::string record_line(const TablePlan& plan, const std::vector<Value>& values);

// The text form of a side for a textconv driver: a first line naming the
// table and its record count, then record_line() of each record in the order
// the servers load them; each line ends in "\n". Where the next line would
// take the text past `limit` bytes, a line saying so ends it instead.
// Returns how many records were shown.
std::size_t records_text(const TableRecords& records, std::uint64_t limit, Output& out);

// A table's block, each line ending in "\n": a headline, then each changed
// row with each changed field (old -> new, or what a list or map gained and
// lost) and its sheet cell, each added and removed row, and the rows moved
// (the first few named).
// Nothing for a table that is the same with `options.quiet`, and for trouble
// (the caller says it on standard error).
void text_table(const TableResult& result, const ReportOptions& options, Output& out);
// A table's one line for --stat, ending in "\n": "DB_Task: 1 added, 2
// changed" (the counts that are not 0, and the rows moved), "DB_Task:
// same", "DB_Task: table added, 3 records"; nothing for trouble, and for a
// table that is the same with `options.quiet`.
std::string stat_line(const TableResult& result, const ReportOptions& options);
// The closing line of a comparison of folders.
std::string text_totals(const Totals& totals, const ReportOptions& options);

// The JSON document, written to `out` a row at a time: made, then table()
// for each table, then end(). Its shape: README.md, "Comparing tables:
// agc-diff".
class JsonReport {
 public:
  explicit JsonReport(Output& out);
  void table(const TableResult& result, const ReportOptions& options);
  void end(const Totals& totals);

 private:
  void flush();
  Output& out_;
  std::string text_;
  JsonDocument json_{text_};
};

// What a Markdown comment says beyond the comparison.
struct MarkdownOptions {
  std::string title;               // the heading's subject: "main...feature"; empty for the sides' paths
  std::string old_side, new_side;  // the paths compared
  std::string full_report;         // where the whole report is (a CI artifact's address), or empty
  std::size_t budget = 0;          // the most characters (code points) it may have; 0 for kMarkdownBudget
  std::size_t tables = 0;          // the tables to come, whose summary rows the budget keeps room for
};

// The Markdown comment for a pull request: a heading naming what was
// compared, a summary table of the tables that differ, then a <details>
// block for each with its changed rows (each changed value's differing part
// whole, see changed_parts()) and its added and removed rows as a small
// table, at most kMarkdownRows rows a table. The comment stays within the
// budget: once a table's rows would pass it, that table and all after it
// are summarised only, and a line says where the full report is. Only what
// is shown is rendered and kept.
inline constexpr std::size_t kMarkdownRows = 20;
inline constexpr std::size_t kMarkdownBudget = 60000;
class MarkdownReport {
 public:
  MarkdownReport(const ReportOptions& options, MarkdownOptions markdown);
  void add(const TableResult& result);
  std::string finish(const Totals& totals);

 private:
  std::string heading_subject() const;  // what the heading names
  std::size_t room() const;             // characters still free for details

  ReportOptions options_;
  MarkdownOptions markdown_;
  std::string summary_;               // rows of the summary table
  std::vector<std::string> details_;  // a block per table shown in detail
  std::size_t frame_ = 0;             // characters kept for the heading, the summary's head, the closing lines
  std::size_t used_ = 0;              // characters of summary_ and details_
  std::size_t seen_ = 0;              // tables added
  std::size_t summarised_only_ = 0;   // tables that differ without their block
  std::size_t rows_left_out_ = 0;     // tables past the summary's part of the budget
  bool full_ = false;                 // the budget is reached: no further blocks
};

}  // namespace agc::diff
