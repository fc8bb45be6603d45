// Reads a worksheet part's XML events into rows, handed on to a SheetSink
// row by row, and a shared-string table into texts.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/worksheet.h"
#include "xlsx/xml.h"

namespace xlsx {
namespace xml {
template <typename H>
class PieceScanner;
}  // namespace xml

// A cell or shared-string text longer than this is refused (spreadsheet
// programs stop at 32,767 characters).
inline constexpr std::size_t kMaxTextBytes = std::size_t{16} << 20;

// Counts the bytes that the worksheets of one workbook keep, so that a part
// that inflates to gigabytes of cells is refused before memory runs out.
struct MemoryBudget {
  std::size_t used = 0;
  std::size_t limit = 0;
};

// The bytes a kept cell and a stored row count for in the MemoryBudget, what
// a Worksheet keeps of each.
inline constexpr std::size_t kCellBytes = sizeof(Cell);
inline constexpr std::size_t kRowBytes = sizeof(Row);
// What a formula cell a sink keeps counts for, besides its formula's text.
inline constexpr std::size_t kFormulaBytes = sizeof(FormulaCell);
// A formula's text is handed on up to this many bytes (the most a
// spreadsheet program writes), the rest left out: a formula never fails a
// workbook that reads without it.
inline constexpr std::size_t kMaxFormulaBytes = 8192;

class WorksheetBuilder final : public xml::Handler {
 public:
  WorksheetBuilder(SheetSink& sink, const std::vector<std::string_view>& shared_strings, MemoryBudget& budget);

  void start(const xml::Name& name, const xml::Attributes& attrs, int depth) override;
  void end(const xml::Name& name, int depth) override;
  void text(const char* data, std::size_t size) override;
  // The scanner's fast path (xml::Scanner::simple_element): a cell of a row,
  // taken in one call, with exactly the effect of its events.
  bool simple_element(const xml::Name& name, int depth) const {
    return !in_cell_ && in_row_ && sheet_data_depth_ != 0 && depth == sheet_data_depth_ + 2 && in_main_(name) &&
           xml::is(name.local, "c");
  }
  void simple(const xml::Name& name, const xml::Attributes& attrs, int depth, std::string_view child,
              std::string_view text);
  // Settles the used range and the number of row positions once the part has
  // been read, and hands them to the sink.
  void finish();

 private:
  void start_row(const xml::Attributes& attrs);
  void start_cell(const xml::Attributes& attrs);
  void end_cell();
  void end_row();
  void start_formula(const xml::Attributes* attrs);  // null: <f> without attributes
  void charge(std::size_t bytes);

  SheetSink& sink_;
  const std::vector<std::string_view>& shared_;
  MemoryBudget& budget_;
  // The sink takes shared strings by index; then which of them are empty is
  // known from a bit each (empty_shared_, none when no string is empty), so
  // that the table itself is not touched here.
  bool by_index_ = false;
  std::vector<std::uint64_t> empty_shared_;

  bool root_seen_ = false;
  xml::MainNamespace in_main_;
  UsedRange range_;
  bool has_dimension_ = false;
  bool any_row_ = false;
  int sheet_data_depth_ = 0;  // depth of <sheetData>, 0 outside it

  // Row being read.
  bool in_row_ = false;
  std::uint32_t next_row_ = 0;  // next free row position
  std::uint32_t row_position_ = 0;
  std::uint32_t spans_count_ = 0;  // from spans="lo:hi", 0 when not usable
  std::uint32_t next_cell_ = 0;    // next free cell position
  std::uint32_t right_most_ = 0;   // column number (A = 1) of the right-most stored cell
  std::uint32_t max_ref_row_ = 0;  // largest row number named by a stored cell
  // Kept cells of the row; the texts of those that are not shared strings
  // are in row_text_, at text_at_ (views are made when the row ends).
  std::vector<CellText> cells_;
  std::vector<std::uint32_t> text_at_;
  std::string row_text_;

  // Cell being read.
  enum class CellType { kPlain, kShared, kInline };
  bool in_cell_ = false;
  int cell_depth_ = 0;
  CellType cell_type_ = CellType::kPlain;
  std::uint32_t cell_position_ = 0;
  bool has_inline_ = false;
  int inline_skip_depth_ = 0;  // depth of an <rPh> inside <is>, 0 when none
  // What character data goes where: the <v> of the cell, or a <t> of its
  // inline string (directly under <is>, or in a run <r>; never under <rPh>);
  // or its formula <f>.
  enum class Capture { kNone, kValue, kInline, kFormula };
  Capture capture_ = Capture::kNone;
  std::size_t value_at_ = 0;  // where the cell's stored value begins in row_text_
  std::string inline_;
  bool has_formula_ = false;  // the cell holds <f>
  bool has_value_ = false;    // the cell holds <v>
  std::uint32_t formula_shared_ = kNotShared;
  std::string formula_;
};

// Collects the texts of a shared-string table: each <si> is its <t>, or its
// runs' <t> in order; phonetic runs (<rPh>) are not part of the text.
class SharedStringsBuilder final : public xml::Handler {
 public:
  // The texts are built in `store`, whose blocks made from here on are
  // charged to `budget`.
  SharedStringsBuilder(std::vector<std::string_view>& out, TextStore& store, MemoryBudget& budget)
      : out_(out), store_(store), budget_(budget), reserved_charged_(store.reserved_bytes()) {}
  void start(const xml::Name& name, const xml::Attributes& attrs, int depth) override;
  void end(const xml::Name& name, int depth) override;
  void text(const char* data, std::size_t size) override;
  // The scanner's fast path: a string item taken in one call.
  bool simple_element(const xml::Name& name, int depth) const {
    return depth == 2 && skip_depth_ == 0 && in_main_(name) && xml::is(name.local, "si");
  }
  void simple(const xml::Name& name, const xml::Attributes& attrs, int depth, std::string_view child,
              std::string_view text);

 private:
  std::vector<std::string_view>& out_;
  TextStore& store_;
  MemoryBudget& budget_;
  std::size_t reserved_charged_;  // the store's bytes charged so far
  bool root_seen_ = false;
  xml::MainNamespace in_main_;
  bool in_si_ = false;
  int capture_depth_ = 0;  // depth of the <t> being captured, 0 when none
  int skip_depth_ = 0;     // depth of an <rPh> being skipped, 0 when none
};

// The scanner of xml_scan.h over one of the builders above, compiled beside
// the builders' event handlers so that those inline into it. Feeds a part's
// pieces as xml::PieceScanner does.
template <typename Builder>
class BuilderScanner {
 public:
  explicit BuilderScanner(Builder& builder);
  ~BuilderScanner();
  bool feed(char* data, std::size_t size, std::size_t headroom);
  xml::ScanStatus finish();
  xml::ScanStatus status() const;

 private:
  std::unique_ptr<xml::PieceScanner<Builder>> scanner_;
};
extern template class BuilderScanner<WorksheetBuilder>;
extern template class BuilderScanner<SharedStringsBuilder>;

}  // namespace xlsx
