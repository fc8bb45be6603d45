// The worksheet and shared-string builders: a part's XML events into rows
// and texts (worksheet_builder.h).
#include "xlsx/worksheet_builder.h"

#include <algorithm>
#include <optional>
#include <string>

#include "xlsx/cell_names.h"
#include "xlsx/xml_scan.h"

namespace xlsx {
namespace {

// Blanks, tabs, line feeds and carriage returns around a stored value are not
// part of the cell text.
std::string_view trim_value(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal number of at most `max` (at most UINT32_MAX), nothing else, in at
// most 20 digits. Returns false otherwise.
//   PERF NOTE: by hand, in place: a row number and a shared-string index are
//   read for nearly every cell, and from_chars is a call.
bool parse_decimal(std::string_view s, std::uint64_t max, std::uint64_t& out) {
  if (s.empty() || s.size() > 20) return false;
  std::uint64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max) return false;  // and cannot overflow: max is far below 2^60
  }
  out = value;
  return true;
}

std::string quoted(std::string_view s) {
  std::string out(1, '"');
  out.append(s);
  out += '"';
  return out;
}

}  // namespace

WorksheetBuilder::WorksheetBuilder(SheetSink& sink, const std::vector<std::string_view>& shared_strings,
                                   MemoryBudget& budget)
    : sink_(sink), shared_(shared_strings), budget_(budget) {
  by_index_ = sink_.takes_shared_indices(shared_);
  if (!by_index_) return;
  for (std::size_t i = 0; i < shared_.size(); ++i) {
    if (!shared_[i].empty()) continue;
    if (empty_shared_.empty()) empty_shared_.resize((shared_.size() + 63) / 64);
    empty_shared_[i / 64] |= std::uint64_t{1} << (i % 64);
  }
}

void WorksheetBuilder::charge(std::size_t bytes) {
  budget_.used += bytes;
  if (budget_.used > budget_.limit && !failed())
    fail("the worksheets hold more cells than the limit of " + std::to_string(budget_.limit >> 20) + " MiB");
}

void WorksheetBuilder::start(const xml::Name& name, const xml::Attributes& attrs, int depth) {
  if (depth == 1) {
    root_seen_ = true;
    in_main_.set_root(name);
    if (!in_main_(name) || !xml::is(name.local, "worksheet")) fail("the part is not a worksheet");
    return;
  }
  if (in_cell_) {
    if (!in_main_(name) || inline_skip_depth_ != 0) return;
    int rel = depth - cell_depth_;
    if (rel == 1 && xml::is(name.local, "v")) {
      capture_ = Capture::kValue;
      has_value_ = true;
    } else if (rel == 1 && xml::is(name.local, "f")) {
      start_formula(&attrs);
    } else if (rel == 1 && xml::is(name.local, "is"))
      has_inline_ = true;
    else if (has_inline_ && rel == 2 && xml::is(name.local, "rPh"))
      inline_skip_depth_ = depth;
    else if (has_inline_ && (rel == 2 || rel == 3) && xml::is(name.local, "t"))
      capture_ = Capture::kInline;  // <t> or <r><t>
    return;
  }
  if (sheet_data_depth_ != 0) {
    if (!in_main_(name)) return;
    if (!in_row_ && depth == sheet_data_depth_ + 1 && xml::is(name.local, "row"))
      start_row(attrs);
    else if (in_row_ && depth == sheet_data_depth_ + 2 && xml::is(name.local, "c")) {
      cell_depth_ = depth;
      start_cell(attrs);
    }
    return;
  }
  if (depth == 2 && in_main_(name)) {
    if (xml::is(name.local, "sheetData")) {
      sheet_data_depth_ = depth;
    } else if (xml::is(name.local, "dimension")) {
      const std::optional<std::string_view> ref = attrs.get("ref");
      if (!ref) return;
      std::string_view s(*ref);
      std::size_t colon = s.find(':');
      std::string_view a = s.substr(0, colon), b = colon == s.npos ? a : s.substr(colon + 1);
      std::uint32_t c1, r1, c2, r2;
      bool h1, h2;
      if (!parse_cell_ref(a, c1, r1, h1) || !parse_cell_ref(b, c2, r2, h2) || r1 == 0 || r2 == 0) {
        fail("dimension reference " + quoted(*ref) + " is not a range of the sheet");
        return;
      }
      has_dimension_ = true;
      range_.first_row = std::min(r1, r2);
      range_.last_row = std::max(r1, r2);
      range_.first_col = std::min(c1, c2);  // a row-only range ("1:4") starts at column A
      sink_.placing(range_);
    }
  }
}

void WorksheetBuilder::start_row(const xml::Attributes& attrs) {
  in_row_ = true;
  std::uint32_t position = next_row_;
  if (const std::optional<std::string_view> r = attrs.get("r")) {
    std::uint64_t number;
    // Row 0 names no row; like any number not past the next free row, it
    // leaves the row at the next free position.
    if (!parse_decimal(*r, kMaxRows, number)) {
      fail("row number " + quoted(*r) + " is not a row of the sheet");
      return;
    }
    // A numbered row lands on its own row; the positions it passes over hold
    // rows without cells. A number at or before the next free row does not
    // move it back.
    std::uint64_t next_number = std::uint64_t{range_.first_row} + next_row_;
    if (number > next_number) position = static_cast<std::uint32_t>(number - range_.first_row);
  }
  if (position >= kMaxRows) {
    fail("more than " + std::to_string(kMaxRows) + " rows");
    return;
  }
  row_position_ = position;
  next_row_ = position + 1;
  spans_count_ = 0;
  if (const std::optional<std::string_view> spans = attrs.get("spans")) {
    std::string_view s(*spans);
    // Only "lo:hi" with exactly one colon gives the count; a list of ranges
    // ("1:3 5:7") leaves it to the right-most cell.
    if (std::count(s.begin(), s.end(), ':') == 1) {
      std::uint64_t lo, hi;
      std::size_t colon = s.find(':');
      if (!parse_decimal(s.substr(0, colon), kMaxColumns, lo) || !parse_decimal(s.substr(colon + 1), kMaxColumns, hi) ||
          hi == 0) {
        fail("row spans " + quoted(*spans) + " is not a range of columns of the sheet");
        return;
      }
      spans_count_ = static_cast<std::uint32_t>(hi);
    }
  }
  next_cell_ = 0;
  right_most_ = 0;
  cells_.clear();
  text_at_.clear();
  row_text_.clear();
}

void WorksheetBuilder::start_cell(const xml::Attributes& attrs) {
  std::uint32_t position = next_cell_;
  if (const std::optional<std::string_view> r = attrs.get("r")) {
    std::uint32_t col, row;
    bool has_col;
    if (!parse_cell_ref(*r, col, row, has_col)) {
      fail("cell reference " + quoted(*r) + " is not a cell of the sheet");
      return;
    }
    // A reference without a column (some writers number cells "0", "1", ...)
    // places the cell like one without a reference.
    if (has_col) {
      std::uint32_t next_col = range_.first_col + next_cell_;
      if (col > next_col) position = col - range_.first_col;
      if (row > max_ref_row_) max_ref_row_ = row;
    }
  }
  if (position >= kMaxColumns) {
    fail("more than " + std::to_string(kMaxColumns) + " cells in a row");
    return;
  }
  cell_position_ = position;
  next_cell_ = position + 1;
  right_most_ = std::max(right_most_, range_.first_col + position + 1);

  cell_type_ = CellType::kPlain;
  if (const std::optional<std::string_view> t = attrs.get("t")) {
    std::string_view type(*t);
    if (xml::is(type, "s"))
      cell_type_ = CellType::kShared;
    else if (xml::is(type, "inlineStr"))
      cell_type_ = CellType::kInline;
  }
  in_cell_ = true;
  has_inline_ = false;
  value_at_ = row_text_.size();
  inline_.clear();
  has_formula_ = false;
  has_value_ = false;
}

void WorksheetBuilder::start_formula(const xml::Attributes* attrs) {
  // A shared formula is written out in its first cell only; the others name
  // it by its index: <f t="shared" si="0"/>.
  has_formula_ = true;
  formula_.clear();
  formula_shared_ = kNotShared;
  const std::optional<std::string_view> t = attrs ? attrs->get("t") : std::nullopt;
  const std::optional<std::string_view> si = attrs ? attrs->get("si") : std::nullopt;
  std::uint64_t index;
  if (t && xml::is(*t, "shared") && si && parse_decimal(*si, kNotShared - 1, index))
    formula_shared_ = static_cast<std::uint32_t>(index);
  capture_ = Capture::kFormula;
}

void WorksheetBuilder::end(const xml::Name& name, int depth) {
  if (in_cell_) {
    if (depth == cell_depth_) {
      end_cell();
      in_cell_ = false;
    } else {
      capture_ = Capture::kNone;
      if (depth == inline_skip_depth_) inline_skip_depth_ = 0;
    }
    return;
  }
  if (in_row_ && depth == sheet_data_depth_ + 1) {
    end_row();
    in_row_ = false;
    return;
  }
  if (depth == sheet_data_depth_ && xml::is(name.local, "sheetData")) sheet_data_depth_ = 0;
}

void WorksheetBuilder::text(const char* data, std::size_t size) {
  if (capture_ == Capture::kNone) return;
  if (capture_ == Capture::kFormula) {
    formula_.append(data, std::min(size, kMaxFormulaBytes - formula_.size()));
    return;
  }
  const std::size_t held = capture_ == Capture::kValue ? row_text_.size() - value_at_ : inline_.size();
  if (held + size > kMaxTextBytes) {
    fail("a cell text is longer than " + std::to_string(kMaxTextBytes >> 20) + " MiB");
    return;
  }
  (capture_ == Capture::kValue ? row_text_ : inline_).append(data, size);
}

void WorksheetBuilder::simple(const xml::Name& name, const xml::Attributes& attrs, int depth, std::string_view child,
                              std::string_view value) {
  // As start(c), then start(child), text, end(child) and end(c) would do.
  (void)name;
  cell_depth_ = depth;
  start_cell(attrs);
  if (failed() || child.empty()) {
    if (!failed()) end_cell();
    in_cell_ = false;
    return;
  }
  if (inline_skip_depth_ == 0) {
    if (xml::is(child, "v")) {
      capture_ = Capture::kValue;
      has_value_ = true;
      text(value.data(), value.size());
      capture_ = Capture::kNone;
      if (failed()) return;
    } else if (xml::is(child, "is")) {
      has_inline_ = true;
    } else if (xml::is(child, "f")) {
      start_formula(nullptr);  // a formula of its own, without a saved value
      text(value.data(), value.size());
      capture_ = Capture::kNone;
    }
  }
  end_cell();
  in_cell_ = false;
}

void WorksheetBuilder::end_cell() {
  if (has_formula_ && sink_.formula({row_position_, cell_position_, formula_, formula_shared_, has_value_}))
    charge(kFormulaBytes + formula_.size());
  // The stored value was gathered at the end of row_text_; a kept text stays
  // there, everything else is taken off again.
  const std::string_view value = trim_value(std::string_view(row_text_).substr(value_at_));
  auto keep = [&](std::string_view text, bool shared) {
    row_text_.resize(shared ? value_at_ : static_cast<std::size_t>(text.data() + text.size() - row_text_.data()));
    if (text.empty()) return;
    cells_.push_back({shared ? text : std::string_view(nullptr, text.size()), cell_position_, shared});
    text_at_.push_back(shared ? 0 : static_cast<std::uint32_t>(text.data() - row_text_.data()));
    charge(shared ? kCellBytes : kCellBytes + text.size());
  };
  switch (cell_type_) {
    case CellType::kPlain:
      return keep(value.empty() ? std::string_view(row_text_.data() + value_at_, 0) : value, false);
    case CellType::kShared: {
      const std::string_view index_text = value;
      if (index_text.empty()) return keep({}, true);  // no stored value: empty text
      std::uint64_t index;
      if (!parse_decimal(index_text, UINT32_MAX, index)) {
        fail("shared-string index \"" + std::string(index_text) + "\" is not a number");
        return;
      }
      if (index >= shared_.size()) {
        fail("shared-string index " + std::to_string(index) + " is past the end of the table of " +
             std::to_string(shared_.size()) + " strings");
        return;
      }
      if (!by_index_) return keep(shared_[index], true);
      //   PERF NOTE: the table is large and read at random, so its entry is
      //   mostly a cache miss; the sink that takes indices looks them up
      //   many at a time, on the row pipe's thread.
      if (!empty_shared_.empty() && (empty_shared_[index / 64] >> (index % 64) & 1) != 0) return keep({}, true);
      row_text_.resize(value_at_);
      cells_.push_back({{}, cell_position_, true, static_cast<std::uint32_t>(index)});
      text_at_.push_back(0);
      charge(kCellBytes);
      return;
    }
    case CellType::kInline:
      // Texts of inline strings are taken as stored, untrimmed, like shared
      // strings; a writer that stores all texts inline would otherwise lose them.
      if (!has_inline_) return keep(value.empty() ? std::string_view(row_text_.data() + value_at_, 0) : value, false);
      row_text_.resize(value_at_);
      row_text_.append(inline_);
      return keep(std::string_view(row_text_).substr(value_at_), false);
  }
}

void WorksheetBuilder::end_row() {
  if (failed()) return;
  for (std::size_t i = 0; i < cells_.size(); ++i)
    if (!cells_[i].shared) cells_[i].text = std::string_view(row_text_.data() + text_at_[i], cells_[i].text.size());
  // A stored cell beyond the spans still counts: its text is kept, not lost.
  std::uint32_t count = std::max(spans_count_, right_most_);
  any_row_ = true;
  sink_.row(SheetRow{row_position_, count, cells_});
  charge(kRowBytes);
}

void WorksheetBuilder::finish() {
  if (!root_seen_ && !failed()) fail("the part is not a worksheet");
  SheetShape shape;
  shape.range = range_;
  shape.has_dimension = has_dimension_;
  if (any_row_) {
    if (!has_dimension_) {
      shape.range.first_row = 1;
      shape.range.first_col = 0;
      shape.range.last_row = max_ref_row_;
    }
    const UsedRange& range = shape.range;
    std::uint32_t range_rows = range.last_row >= range.first_row ? range.last_row - range.first_row + 1 : 0;
    // Stored rows beyond the used range still get their positions.
    shape.positions = std::max(range_rows, next_row_);
  }
  sink_.finish(shape);
}

void SharedStringsBuilder::start(const xml::Name& name, const xml::Attributes&, int depth) {
  if (depth == 1) {
    root_seen_ = true;
    in_main_.set_root(name);
    if (!in_main_(name) || !xml::is(name.local, "sst")) fail("the part is not a shared-string table");
    return;
  }
  if (!in_main_(name) || skip_depth_ != 0) return;
  if (depth == 2 && xml::is(name.local, "si")) {
    in_si_ = true;
    store_.abandon();
  } else if (in_si_ && xml::is(name.local, "rPh")) {
    skip_depth_ = depth;
  } else if (in_si_ && xml::is(name.local, "t") && (depth == 3 || depth == 4)) {
    capture_depth_ = depth;
  }
}

void SharedStringsBuilder::end(const xml::Name&, int depth) {
  if (depth == skip_depth_) skip_depth_ = 0;
  if (depth == capture_depth_) capture_depth_ = 0;
  if (in_si_ && depth == 2) {
    in_si_ = false;
    out_.push_back(store_.close());
    // The store's blocks are charged as they are made, the copies a long
    // text left behind as it grew included: what the table really takes.
    budget_.used += sizeof(std::string_view) + (store_.reserved_bytes() - reserved_charged_);
    reserved_charged_ = store_.reserved_bytes();
    if (budget_.used > budget_.limit)
      fail("the shared-string table is larger than the limit of " + std::to_string(budget_.limit >> 20) + " MiB");
  }
}

void SharedStringsBuilder::simple(const xml::Name& name, const xml::Attributes& attrs, int depth,
                                  std::string_view child, std::string_view value) {
  // As start(si), then start(child), text, end(child) and end(si) would do.
  start(name, attrs, depth);
  if (!child.empty() && xml::is(child, "t")) {
    capture_depth_ = depth + 1;
    text(value.data(), value.size());
    capture_depth_ = 0;
    if (failed()) return;
  } else if (!child.empty() && xml::is(child, "rPh")) {
    // Skipped: its text is no part of the string.
  }
  end(name, depth);
}

void SharedStringsBuilder::text(const char* data, std::size_t size) {
  if (capture_depth_ == 0 || skip_depth_ != 0) return;
  if (store_.open_size() + size > kMaxTextBytes) {
    fail("a shared string is longer than " + std::to_string(kMaxTextBytes >> 20) + " MiB");
    return;
  }
  store_.extend({data, size});
}

template <typename Builder>
BuilderScanner<Builder>::BuilderScanner(Builder& builder)
    : scanner_(std::make_unique<xml::PieceScanner<Builder>>(builder)) {}
template <typename Builder>
BuilderScanner<Builder>::~BuilderScanner() = default;
template <typename Builder>
bool BuilderScanner<Builder>::feed(char* data, std::size_t size, std::size_t headroom) {
  return scanner_->feed(data, size, headroom);
}
template <typename Builder>
xml::ScanStatus BuilderScanner<Builder>::finish() {
  return scanner_->finish();
}
template <typename Builder>
xml::ScanStatus BuilderScanner<Builder>::status() const {
  return scanner_->status();
}
template class BuilderScanner<WorksheetBuilder>;
template class BuilderScanner<SharedStringsBuilder>;

}  // namespace xlsx
