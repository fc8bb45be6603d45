#include "converter/table_conversion.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/fault.h"
#include "converter/cell_rules.h"
#include "converter/data_rows.h"
#include "converter/record_plan.h"
#include "converter/row_pipe.h"
#include "output/json_writer.h"
#include "output/record_writer.h"
#include "platform/platform.h"
#include "xlsx/cell_names.h"
#include "xlsx/workbook.h"

namespace agc {
namespace {

// What the records of one table may amount to, counted as the memory they
// took when a table's records were held as messages.
constexpr std::size_t kMaxRecordBytes = std::size_t{512} << 20;
// Memory of one map entry record in a row record, roughly.
constexpr std::size_t kMapEntryBytes = 64;
// Encoded bytes gathered before they go to their file: enough to make a
// write() worth its call, little enough to stay in reused heap memory (a
// block past glibc's mmap threshold is page-faulted afresh each time).
constexpr std::size_t kFlushBytes = std::size_t{64} << 10;

// What a table has written so far, its record file, rendering and console
// lines together, against its output limit.
class OutputCount {
 public:
  explicit OutputCount(std::uint64_t limit) : limit_(limit) {}
  // Counts bytes about to be written; refuses them, as the table's fault,
  // when they would pass the limit.
  void add(std::uint64_t bytes) {
    if (bytes > limit_ - written_)
      throw Fault("the record file, rendering and console lines of this table would pass " +
                  std::to_string(limit_ >> 20) + " MiB, the limit for its workbook");
    written_ += bytes;
  }

 private:
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
};

// The console lines of one table, held until its workbook is known good, in
// bounded memory (LineSpool). The map rule's reports count toward the
// table's output limit, each before it is held.
class HeldConsole final : public cells::BadNumbers {
 public:
  explicit HeldConsole(OutputCount& output) : output_(output) {}
  void bad_int64(std::string_view part) override {
    const std::string text = cells::bad_int64_line(part);
    output_.add(text.size() + 1);
    spool_.line(text);
  }
  LineSpool take() { return std::move(spool_); }

 private:
  OutputCount& output_;
  LineSpool spool_;
};

// A fault that ended the conversion.
struct Caught {
  std::string description;
  std::string trace;
};

}  // namespace

struct TableConversion::Setup {
  std::string fi;
  std::string fo;
  FileWriter& files;
  std::uint64_t output_limit;
  RuleWatcher* watcher;  // null: nobody asks what the rules did
  TablePlan plan;
  std::optional<Caught> plan_fault;  // the schema has no plan for this table
};

// One reading of the sheet: its rows converted into the outputs' temporaries,
// its console lines held. Made afresh when the reader reads the sheet again.
class TableConversion::Impl {
 public:
  explicit Impl(const Setup& setup) : setup_(setup), plan_(setup.plan), fault_(setup.plan_fault) {}

  void row(const xlsx::SheetRow& row) {
    if (fault_ || !data_.take(row.position, row.cell_count)) return;
    row_position_ = row.position;
    guarded([&] { convert_row(row); });
  }

  void finish(const xlsx::SheetShape& shape) { range_ = shape.range; }

  ConversionResult complete() {
    ConversionResult result;
    result.fi = setup_.fi;
    result.range = range_;
    if (!fault_) guarded([&] { write_outputs(result.not_written); });
    result.data_rows = data_.count();
    result.lines = held_.take();
    if (fault_) {
      result.ending = Ending::kFault;
      result.fault = std::move(fault_->description);
      result.trace = std::move(fault_->trace);
    } else {
      result.ending = result.not_written.empty() ? Ending::kConverted : Ending::kNotWritten;
    }
    return result;
  }

 private:
  // Where the first text that is not valid UTF-8 sits.
  struct BadText {
    std::uint64_t row_index;
    std::size_t field;
  };

  // The one guarded boundary: a fault, or any other exception, ends the
  // table; its files are left as they were.
  template <typename Work>
  void guarded(Work&& work) {
    try {
      work();
      return;
    } catch (const Fault& fault) {
      fault_ = Caught{fault.what(), fault.trace()};
    } catch (const std::exception& e) {
      fault_ = Caught{e.what(), stack_trace()};
    }
    record_file_.reset();
    json_file_.reset();
  }

  void charge(std::size_t bytes) {
    memory_ += bytes;
    if (memory_ > kMaxRecordBytes)
      throw Fault("the records of this table would take more than " + std::to_string(kMaxRecordBytes >> 20) +
                  " MiB of memory");
  }

  void open_outputs() {
    if (!json_file_) {
      record_file_ = setup_.files.create(setup_.fo);
      json_file_ = setup_.files.create(json_path(setup_.fo));
    }
  }

  // The texts of a field for the record file must be valid UTF-8, or the
  // file is not written at all. The rendering checks them as it escapes
  // them (json::append_string), and says so here.
  void note_texts(bool valid, std::size_t field) {
    if (!valid && !bad_text_) bad_text_ = BadText{data_.count() - 1, field};  // the row being converted
  }

  void convert_row(const xlsx::SheetRow& row) {
    open_outputs();
    charge(plan_.row_bytes);
    record_row_.clear();
    const std::size_t json_before = json_out_.size();
    json_.begin_row(json_out_);
    // Columns grow with field numbers, and the row's kept cells come in
    // column order: one pass over both finds every field's cell. A cell
    // without text gives every field its zero value.
    //   (Readable form: text = the kept cell at plan.column, or "".)
    std::size_t next = 0;
    for (std::size_t i = 0; i < plan_.fields.size(); ++i) {
      const FieldPlan& field = plan_.fields[i];
      if (field.column >= row.cell_count) break;
      while (next < row.cells.size() && row.cells[next].position < field.column) ++next;
      if (next == row.cells.size()) break;
      if (row.cells[next].position == field.column) convert_cell(field, i, row.cells[next]);
    }
    json_.end_row(json_out_);
    const std::uint64_t framed =
        bad_text_ ? 0 : 1 + record::varint_size(static_cast<std::int64_t>(record_row_.size())) + record_row_.size();
    output_.add(framed + (json_out_.size() - json_before));  // before any of the row reaches a file
    if (!bad_text_) {
      record_bytes_ += framed;
      record::put_row(record_row_, record_out_);
    }
    flush(false);
  }

  void convert_cell(const FieldPlan& field, std::size_t index, const xlsx::CellText& cell) {
    const std::string_view text = cell.text;
    switch (field.kind) {
      case FieldKind::kInt32:
        if (auto v = static_cast<std::int32_t>(read_integer(index, cell, 32))) put_number(field, v);
        return;
      case FieldKind::kInt64:
        if (std::int64_t v = read_integer(index, cell, 64)) put_number(field, v);
        return;
      case FieldKind::kString:
        return put_text(field, index, text);
      case FieldKind::kInt32List:
        read_list(index, cell, 32, ints32_);
        return put_numbers<std::int32_t>(field, ints32_);
      case FieldKind::kInt64List:
        read_list(index, cell, 64, ints64_);
        return put_numbers<std::int64_t>(field, ints64_);
      case FieldKind::kStringList:
        cells::to_string_list(text, texts_);
        return put_texts(field, index);
      case FieldKind::kInt64Map:
        read_map(index, cell);
        return put_map(field);
    }
  }

  // The cell rules, each telling the watcher, where there is one, every
  // verdict that did not take a text as written, through the rules' own
  // walks.
  RuleVerdict verdict_of(RuleVerdict::Rule rule, std::size_t index, const xlsx::CellText& cell) const {
    return RuleVerdict{rule, row_position_, cell.position, index, cell.text, {}};
  }

  std::int64_t read_integer(std::size_t index, const xlsx::CellText& cell, int width) {
    const cells::IntReading reading = cells::read_integer(cell.text, width);
    if (setup_.watcher && reading.verdict != cells::Verdict::kValid) {
      RuleVerdict v = verdict_of(RuleVerdict::Rule::kInteger, index, cell);
      v.reading = reading;
      setup_.watcher->verdict(v);
    }
    return reading.value;
  }

  template <typename Int>
  void read_list(std::size_t index, const xlsx::CellText& cell, int width, std::vector<Int>& out) {
    if (!setup_.watcher) {
      if constexpr (std::is_same_v<Int, std::int32_t>)
        cells::to_int32_list(cell.text, out);
      else
        cells::to_int64_list(cell.text, out);
      return;
    }
    out.clear();
    RuleVerdict v = verdict_of(RuleVerdict::Rule::kListPiece, index, cell);
    cells::for_each_number_piece(cell.text, width, [&](const cells::NumberPiece& piece) {
      out.push_back(static_cast<Int>(piece.reading.value));
      v.text = piece.text;
      v.reading = piece.reading;
      v.trimmed = piece.trimmed.size() != piece.text.size();
      if (v.reading.verdict != cells::Verdict::kValid || v.trimmed) setup_.watcher->verdict(v);
    });
  }

  void read_map(std::size_t index, const xlsx::CellText& cell) {
    if (!setup_.watcher) return cells::to_int64_map(cell.text, pairs_, held_);
    // Each part the rule reports is a console line and a verdict.
    struct Both final : cells::BadNumbers {
      Both(HeldConsole& held, RuleWatcher& watcher, RuleVerdict v) : held(held), watcher(watcher), v(v) {}
      void bad_int64(std::string_view part) override {
        held.bad_int64(part);
        v.text = part;
        watcher.verdict(v);
      }
      HeldConsole& held;
      RuleWatcher& watcher;
      RuleVerdict v;
    } both(held_, *setup_.watcher, verdict_of(RuleVerdict::Rule::kMapPart, index, cell));
    cells::to_int64_map(cell.text, pairs_, both);
  }

  void put_text(const FieldPlan& field, std::size_t index, std::string_view text) {
    charge(sizeof(std::string) + text.size());
    record::put_text(field.key, text, record_row_);
    json_.member(field.member_head, json_out_);
    note_texts(json::append_string(text, json_out_), index);
  }

  void put_texts(const FieldPlan& field, std::size_t index) {
    for (std::string_view t : texts_) charge(sizeof(std::string) + sizeof(void*) + t.size());
    if (texts_.empty()) return;
    for (std::string_view t : texts_) record::put_text(field.key, t, record_row_);
    json_.member(field.member_head, json_out_);
    note_texts(json::append_strings(texts_, json_out_), index);
  }

  void put_map(const FieldPlan& field) {
    charge(pairs_.size() * kMapEntryBytes);
    if (pairs_.empty()) return;
    record::put_map(field.key, pairs_, record_row_);
    json_.member(field.member_head, json_out_);
    json::append_map(pairs_, json_out_, map_scratch_);
  }

  template <typename Int>
  void put_number(const FieldPlan& field, Int value) {
    record::put_int(field.key, value, record_row_);
    json_.member(field.member_head, json_out_);
    json::append_number(value, json_out_);
  }

  template <typename Int>
  void put_numbers(const FieldPlan& field, std::span<const Int> values) {
    charge(values.size() * sizeof(Int));
    if (values.empty()) return;
    record::put_packed(field.key, values, record_row_);
    json_.member(field.member_head, json_out_);
    json::append_numbers(values, json_out_);
  }

  // Hands the encoded bytes to their files, once there are enough of them.
  void flush(bool all) {
    if (record_out_.size() >= kFlushBytes || (all && !record_out_.empty())) {
      record_file_->append(record_out_);
      record_out_.clear();
    }
    if (json_out_.size() >= kFlushBytes || (all && !json_out_.empty())) {
      json_file_->append(json_out_);
      json_out_.clear();
    }
  }

  // Writes both files; a file not written adds its line to `not_written`.
  void write_outputs(std::vector<std::string>& not_written) {
    open_outputs();
    json_.end_document(json_out_);
    flush(true);
    if (bad_text_) {
      // The record file would not decode; the earlier one stays, and the
      // rendering below still shows the rows with the bad bytes replaced.
      const std::uint32_t row_number = range_.first_row + 2 + static_cast<std::uint32_t>(bad_text_->row_index);
      const std::uint32_t column = range_.first_col + plan_.fields[bad_text_->field].column;
      not_written.push_back("record file not written: a text is not valid UTF-8 in row " + std::to_string(row_number) +
                            " column " + xlsx::column_name(column) + " filename: " + setup_.fi);
      record_file_.reset();
    } else if (record_bytes_ > INT_MAX) {
      not_written.push_back("record file not written: the table encodes to more than 2 GiB filename: " + setup_.fi);
      record_file_.reset();
    } else if (std::string error; !record_file_->commit(&error)) {
      not_written.push_back(error);
    }
    if (std::string error; !json_file_->commit(&error)) not_written.push_back(error);
  }

  const Setup& setup_;
  const TablePlan& plan_;
  xlsx::UsedRange range_;

  OutputCount output_{setup_.output_limit};
  HeldConsole held_{output_};    // rebuilt with the rest on a restart: the lines of a reading taken back go too
  std::optional<Caught> fault_;  // the fault that ended the conversion
  DataRows data_;
  std::uint32_t row_position_ = 0;  // of the row being converted
  std::size_t memory_ = 0;          // what the records would take as messages
  std::uint64_t record_bytes_ = 0;
  std::optional<BadText> bad_text_;

  std::unique_ptr<OutputFile> record_file_;
  std::unique_ptr<OutputFile> json_file_;
  std::string record_row_;  // the row being encoded
  std::string record_out_;  // encoded rows not yet handed to the file
  std::string json_out_;
  json::ListWriter json_;

  // Scratch values, reused from cell to cell.
  std::vector<std::int32_t> ints32_;
  std::vector<std::int64_t> ints64_;
  std::vector<std::string_view> texts_;
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs_;
  std::vector<std::pair<std::string, std::int64_t>> map_scratch_;
};

TableConversion::TableConversion(const CatalogueEntry& entry, const std::string& fi, const std::string& fo,
                                 FileWriter& files, std::uint64_t output_limit, RuleWatcher* watcher)
    : setup_(std::make_unique<Setup>(Setup{fi, fo, files, output_limit, watcher, {}, {}})) {
  try {
    setup_->plan = plan_table(entry);
  } catch (const Fault& fault) {
    setup_->plan_fault = Caught{fault.what(), fault.trace()};
  }
  impl_ = std::make_unique<Impl>(*setup_);
}
TableConversion::~TableConversion() = default;
void TableConversion::restart() {
  impl_.reset();  // its temporaries go first
  if (setup_->watcher) setup_->watcher->restart();
  impl_ = std::make_unique<Impl>(*setup_);
}
void TableConversion::row(const xlsx::SheetRow& row) { impl_->row(row); }
void TableConversion::finish(const xlsx::SheetShape& shape) { impl_->finish(shape); }
ConversionResult TableConversion::complete() { return impl_->complete(); }

std::uint64_t output_limit_for(std::uint64_t workbook_bytes) {
  const std::uint64_t scaled = workbook_bytes > UINT64_MAX / TableConversion::kOutputPerWorkbookByte
                                   ? UINT64_MAX
                                   : workbook_bytes * TableConversion::kOutputPerWorkbookByte;
  return std::max(TableConversion::kOutputFloorBytes, scaled);
}

bool print_result(ConversionResult& result, LineSink& console) {
  result.lines.print_to(console);
  if (result.ending == Ending::kOpenError) console.line(open_error_line(result.open_error, result.fi));
  for (const std::string& line : result.not_written) console.line(line);
  if (result.ending == Ending::kFault) {
    console.line(std::string(kFaultLine) + result.fault);
    console.line(std::string(kTraceLine) + result.trace);
  }
  return result.converted();
}

ConversionResult fault_result(const std::string& fi, const std::exception* fault) {
  ConversionResult result;
  result.ending = Ending::kFault;
  result.fi = fi;
  const auto* own = dynamic_cast<const Fault*>(fault);
  result.fault = fault ? fault->what() : "an exception of an unknown type";
  result.trace = own ? own->trace() : stack_trace();
  return result;
}

std::string open_error_line(std::string_view error, std::string_view fi) {
  return "excel file open error: " + std::string(error) + " filename: " + std::string(fi);
}

std::string json_path(const std::string& fo) {
  constexpr std::string_view kRecordSuffix = ".dat";
  if (!std::string_view(fo).ends_with(kRecordSuffix)) return fo + ".json";
  return fo.substr(0, fo.size() - kRecordSuffix.size()) + ".json";
}

namespace {

// Hands the rows the reader reads to a second sink, ahead of the conversion.
class BothSinks final : public xlsx::SheetSink {
 public:
  BothSinks(xlsx::SheetSink& first, xlsx::SheetSink& then) : first_(first), then_(then) {}
  void restart() override {
    first_.restart();
    then_.restart();
  }
  void row(const xlsx::SheetRow& row) override {
    first_.row(row);
    then_.row(row);
  }
  void finish(const xlsx::SheetShape& shape) override {
    first_.finish(shape);
    then_.finish(shape);
  }
  // Both sinks see every formula cell; the cell is kept if either keeps it.
  bool formula(const xlsx::FormulaCell& cell) override {
    const bool first_keeps = first_.formula(cell);
    const bool then_keeps = then_.formula(cell);
    return first_keeps || then_keeps;
  }
  void placing(const xlsx::UsedRange& range) override {
    first_.placing(range);
    then_.placing(range);
  }

 private:
  xlsx::SheetSink& first_;
  xlsx::SheetSink& then_;
};

}  // namespace

ConversionResult convert_table(const CatalogueEntry& entry, const std::string& fi, const std::string& fo,
                               FileWriter& files, RuleWatcher* watcher, xlsx::SheetSink* sheet) {
  std::uint64_t workbook_bytes = 0;
  (void)platform::file_size(fi, &workbook_bytes);  // the open reports what is wrong with the file
  TableConversion conversion(entry, fi, fo, files, output_limit_for(workbook_bytes), watcher);
  xlsx::ReadResult read;
  try {
    RowPipe pipe(conversion);
    if (sheet) {
      // Texts, not shared-string indices: both sinks read them.
      BothSinks both(*sheet, pipe);
      read = xlsx::read_workbook(fi, both);
    } else {
      read = xlsx::read_workbook(fi, pipe);
    }
  } catch (const std::exception& e) {
    return fault_result(fi, &e);
  } catch (...) {
    return fault_result(fi, nullptr);
  }
  ConversionResult result;
  result.fi = fi;
  if (!read.ok()) {
    result.ending = Ending::kOpenError;
    result.open_error = std::move(read.error);
    return result;
  }
  if (read.worksheets == 0) {
    result.ending = Ending::kNoWorksheet;  // nothing to convert, nothing printed
    return result;
  }
  result = conversion.complete();
  result.sheet = std::move(read.first_sheet);
  result.worksheets = read.worksheets;
  return result;
}

}  // namespace agc
