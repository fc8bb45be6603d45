#include "converter/table_conversion.h"

#include <google/protobuf/arena.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <vector>

#include "converter/console.h"
#include "converter/fault.h"
#include "converter/schemas.h"
#include "output/json_render.h"
#include "output/record_file.h"
#include "xlsx/workbook.h"

namespace agc {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Memory of one map entry record in a row record, roughly.
constexpr std::size_t kMapEntryBytes = 64;

enum class Rule { kInt32, kInt64, kString, kInt32List, kInt64List, kStringList, kInt64Map };

// One field of the row record: where its cell is and which rule reads it.
struct FieldPlan {
  const FieldDescriptor* field;
  std::uint32_t column;
  Rule rule;
};

Rule rule_of(const FieldDescriptor& f) {
  if (f.is_map()) return Rule::kInt64Map;
  switch (f.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: return f.is_repeated() ? Rule::kInt32List : Rule::kInt32;
    case FieldDescriptor::CPPTYPE_INT64: return f.is_repeated() ? Rule::kInt64List : Rule::kInt64;
    case FieldDescriptor::CPPTYPE_STRING: return f.is_repeated() ? Rule::kStringList : Rule::kString;
    default: throw Fault("field " + f.full_name() + " has a type without a cell rule");
  }
}

// What the records of one table may take in memory. With the workbook model
// (limited by the reader) a conversion stays under 1 GiB, whatever the cells
// claim: a shared string of megabytes that a hundred thousand cells name
// would otherwise be copied into every one of their records.
constexpr std::size_t kMaxRecordBytes = std::size_t{512} << 20;

// Scratch buffers reused across cells, and the records' memory so far.
struct Scratch {
  std::size_t record_bytes = 0;
  void charge(std::size_t bytes) {
    record_bytes += bytes;
    if (record_bytes > kMaxRecordBytes)
      throw Fault("the records of this table would take more than " + std::to_string(kMaxRecordBytes >> 20) +
                  " MiB of memory");
  }

  std::vector<std::int32_t> ints32;
  std::vector<std::int64_t> ints64;
  std::vector<std::string_view> texts;
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
};

void set_field(Message& row, const Reflection& refl, const FieldPlan& plan, std::string_view text, Scratch& s,
               cells::LineSink& console) {
  const FieldDescriptor* f = plan.field;
  switch (plan.rule) {
    case Rule::kInt32:
      if (std::int32_t v = cells::to_int32(text)) refl.SetInt32(&row, f, v);
      return;
    case Rule::kInt64:
      if (std::int64_t v = cells::to_int64(text)) refl.SetInt64(&row, f, v);
      return;
    case Rule::kString:
      s.charge(sizeof(std::string) + text.size());
      refl.SetString(&row, f, std::string(text));
      return;
    case Rule::kInt32List:
      cells::to_int32_list(text, s.ints32);
      s.charge(s.ints32.size() * sizeof(std::int32_t));
      for (std::int32_t v : s.ints32) refl.AddInt32(&row, f, v);
      return;
    case Rule::kInt64List:
      cells::to_int64_list(text, s.ints64);
      s.charge(s.ints64.size() * sizeof(std::int64_t));
      for (std::int64_t v : s.ints64) refl.AddInt64(&row, f, v);
      return;
    case Rule::kStringList:
      cells::to_string_list(text, s.texts);
      for (std::string_view v : s.texts) s.charge(sizeof(std::string) + sizeof(void*) + v.size());
      for (std::string_view v : s.texts) refl.AddString(&row, f, std::string(v));
      return;
    case Rule::kInt64Map: {
      cells::to_int64_map(text, s.pairs, console);
      s.charge(s.pairs.size() * kMapEntryBytes);
      const Descriptor* entry_type = f->message_type();
      const FieldDescriptor* key = entry_type->map_key();
      const FieldDescriptor* value = entry_type->map_value();
      for (auto [k, v] : s.pairs) {
        Message* entry = refl.AddMessage(&row, f);
        const Reflection& er = *entry->GetReflection();
        er.SetInt64(entry, key, k);
        er.SetInt64(entry, value, v);
      }
      return;
    }
  }
}

Outcome write_outputs(const CatalogueEntry& entry, const xlsx::Worksheet& sheet, const Message& list,
                      const std::string& fi, const std::string& fo, Context& ctx) {
  Outcome outcome = Outcome::kConverted;
  record::Encoding encoding = record::check(list);
  if (encoding.ok) {
    std::string error = ctx.files.write_streamed(fo, [&](ByteSink& sink) { record::write(list, sink); });
    if (!error.empty()) {
      ctx.console.line(error);
      outcome = Outcome::kFailed;
    }
  } else if (encoding.too_large) {
    ctx.console.line("record file not written: the table encodes to more than 2 GiB filename: " + fi);
    outcome = Outcome::kFailed;
  } else {
    // The record file would not decode; the earlier one stays, and the
    // rendering below still shows the rows with the bad bytes replaced.
    std::string where;
    if (encoding.field) {
      std::uint32_t row_number = sheet.used_range().first_row + 2 + static_cast<std::uint32_t>(encoding.row_index);
      std::uint32_t column = sheet.used_range().first_col + entry.column_of(static_cast<std::uint32_t>(encoding.field->index()));
      where = " in row " + std::to_string(row_number) + " column " + column_name(column);
    }
    ctx.console.line("record file not written: a text is not valid UTF-8" + where + " filename: " + fi);
    outcome = Outcome::kFailed;
  }

  std::string error = ctx.files.write_streamed(json_path(fo), [&](ByteSink& sink) { json::render(list, sink); });
  if (!error.empty()) {
    ctx.console.line(error);
    outcome = Outcome::kFailed;
  }
  return outcome;
}

Outcome convert_workbook(const CatalogueEntry& entry, const xlsx::Workbook& workbook, const std::string& fi,
                         const std::string& fo, Context& ctx) {
  if (workbook.worksheets.empty()) return Outcome::kFailed;  // nothing to convert, nothing printed
  const xlsx::Worksheet& sheet = workbook.worksheets.front();

  const Descriptor* row_type = find_record(entry.record);
  const Descriptor* list_type = find_record(std::string(entry.record) + "Array");
  if (!row_type || !list_type) throw Fault("no record type for " + std::string(entry.record));

  std::vector<FieldPlan> plans;
  for (int i = 0; i < row_type->field_count(); ++i) {
    const FieldDescriptor* f = row_type->field(i);
    plans.push_back({f, entry.column_of(static_cast<std::uint32_t>(i)), rule_of(*f)});
  }

  google::protobuf::Arena arena;
  const Message* prototype = google::protobuf::MessageFactory::generated_factory()->GetPrototype(list_type);
  Message* list = prototype->New(&arena);
  const Reflection& list_refl = *list->GetReflection();
  const FieldDescriptor* arr = list_type->FindFieldByNumber(1);
  // Room for every stored row; never more than the sheet stores, whatever
  // its used range claims.
  // (The typed accessor is the only one that can reserve; its replacement,
  // GetMutableRepeatedFieldRef, cannot.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  list_refl.MutableRepeatedPtrField<Message>(list, arr)->Reserve(
      static_cast<int>(std::min<std::size_t>(sheet.position_count(), sheet.rows().size())));
#pragma GCC diagnostic pop

  Scratch scratch;
  const std::size_t row_bytes =
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(row_type)->SpaceUsedLong() + sizeof(void*);
  // Positions 0 and 1 are the header rows. The data rows end at the first
  // row without cells, or at an absent row (a used range that claims more
  // rows than the sheet stores ends the data there, too).
  for (std::uint32_t p = 2; p < sheet.position_count(); ++p) {
    xlsx::RowView row = sheet.row(p);
    if (row.absent() || row.cell_count() == 0) break;
    scratch.charge(row_bytes);
    Message* record = list_refl.AddMessage(list, arr);
    const Reflection& refl = *record->GetReflection();
    // Columns grow with field numbers, and the row keeps its non-empty cells
    // in column order: one pass over both finds every field's cell.
    //   (Readable form: text = row.text(plan.column) for each plan.)
    std::span<const xlsx::Cell> cells = row.kept_cells();
    std::size_t next = 0;
    for (const FieldPlan& plan : plans) {
      if (plan.column >= row.cell_count()) break;
      while (next < cells.size() && cells[next].position < plan.column) ++next;
      if (next == cells.size()) break;
      if (cells[next].position == plan.column) set_field(*record, refl, plan, cells[next].text(), scratch, ctx.console);
    }
  }
  return write_outputs(entry, sheet, *list, fi, fo, ctx);
}

}  // namespace

Context& Context::standard() {
  static StdoutConsole console;
  static DiskWriter files;
  static Context context{console, files};
  return context;
}

std::string json_path(const std::string& fo) {
  std::size_t at = fo.rfind(".dat");
  if (at == std::string::npos) return fo + ".json";
  return fo.substr(0, at) + ".json" + fo.substr(at + 4);
}

std::string column_name(std::uint32_t index) {
  std::string name;
  for (std::uint32_t n = index + 1; n > 0; n = (n - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

Outcome convert_table(const CatalogueEntry& entry, const std::string& fi, const std::string& fo, Context& ctx) {
  xlsx::OpenResult opened = xlsx::open_workbook(fi);
  if (!opened.ok()) {
    ctx.console.line("excel file open error: " + opened.error + " filename: " + fi);
    return Outcome::kFailed;
  }
  std::string description;
  std::string trace;
  try {
    return convert_workbook(entry, *opened.workbook, fi, fo, ctx);
  } catch (const Fault& fault) {
    description = fault.what();
    trace = fault.trace();
  } catch (const std::exception& e) {
    description = e.what();
    trace = stack_trace();
  }
  ctx.console.line(" panic,error=" + description);
  ctx.console.line("stack--->" + trace);
  return Outcome::kFailed;
}

}  // namespace agc
