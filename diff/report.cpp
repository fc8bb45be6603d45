#include "diff/report.h"

#include <google/protobuf/message.h>

#include <algorithm>

#include "common/json_document.h"
#include "common/text.h"
#include "diff/sheet_changes.h"
#include "output/json_writer.h"
#include "platform/platform.h"

namespace agc::diff {
namespace {

// Moved rows named in the text form; the rest are counted.
constexpr std::size_t kMovedRowsNamed = 5;

const std::string& key_field(const TableDiff& d) { return d.plan->fields[d.key_field].name; }

// A row as the report names it, by its key field: "Id 1002".
std::string row_label(const TableDiff& d, const std::string& key) { return key_field(d) + " " + key; }

// Where a row sits in the sheet, where a side is a workbook: " (row 4)",
// " (row 4, was row 5)"; or, numbered as `noun` ("record"), elsewhere.
std::string rows_of(std::uint64_t old_row, std::uint64_t new_row, std::string_view noun = "row") {
  const std::string n(noun);
  if (new_row != 0 && old_row != 0 && new_row != old_row)
    return " (" + n + " " + std::to_string(new_row) + ", was " + n + " " + std::to_string(old_row) + ")";
  const std::uint64_t row = new_row != 0 ? new_row : old_row;
  return row != 0 ? " (" + n + " " + std::to_string(row) + ")" : "";
}

// A side's record `index` absent (an added row's old side, a removed one's
// new side).
constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);

// Where a row of the diff sits (rows_of()): its sheet rows; between two
// record files whose key values repeat, its record numbers, from 1, since
// its key alone does not tell it from the other rows of its value.
std::string place_of(const TableDiff& d, std::size_t old_index, std::size_t new_index) {
  const std::string rows = rows_of(old_index == kNoRecord ? 0 : d.before->sheet_row(old_index),
                                   new_index == kNoRecord ? 0 : d.after->sheet_row(new_index));
  if (!rows.empty() || d.repeated_count == 0) return rows;
  return rows_of(old_index == kNoRecord ? 0 : old_index + 1, new_index == kNoRecord ? 0 : new_index + 1, "record");
}

std::string counts_line(const TableDiff& d) {
  return std::to_string(d.added.size()) + " added, " + std::to_string(d.removed.size()) + " removed, " +
         std::to_string(d.changed.size()) + " changed";
}

std::string matching_line(const TableDiff& d) {
  std::string line = "rows matched by " + key_field(d);
  if (d.repeated_count == 0) return line;
  line += "; " + plural(d.repeated_count, "value repeats", "values repeat") + ", aligned by content: ";
  for (std::size_t i = 0; i < d.repeated.size(); ++i) {
    const RepeatedKey& r = d.repeated[i];
    line += (i ? ", " : "") + r.key;
    if (r.old_count) line += " ×" + std::to_string(r.old_count) + " old";
    if (r.new_count) line += " ×" + std::to_string(r.new_count) + " new";
  }
  if (d.repeated_count > d.repeated.size())
    line += ", and " + std::to_string(d.repeated_count - d.repeated.size()) + " more";
  return line;
}

// The moved rows: the first few by key and where each now is ("Id 3 to row
// 4", or "to record 4" on a record file), the rest counted.
std::string moved_text(const TableDiff& d, const RowReader& rows) {
  std::string text = plural(d.moved.size(), "row", "rows") + " moved: ";
  const std::size_t named = std::min(d.moved.size(), kMovedRowsNamed);
  for (std::size_t k = 0; k < named; ++k) {
    const std::size_t j = d.moved[k].new_index;
    const std::uint32_t row = d.after->sheet_row(j);
    text += (k ? ", " : "") + row_label(d, rows.key(*d.after, j)) + " to " +
            (row != 0 ? "row " + std::to_string(row) : "record " + std::to_string(j + 1));
  }
  if (d.moved.size() > named) text += ", … and " + std::to_string(d.moved.size() - named) + " more";
  return text;
}

// What a field change shows: old -> new, or a list's or map's delta.
std::string change_text(const FieldChange& c, FieldKind kind, const Colours& color) {
  if (!facts_of(kind).collection()) {
    const auto [before, after] = changed_parts(value_text(kind, c.before), value_text(kind, c.after));
    return color.red + before + color.reset + " -> " + color.green + after + color.reset;
  }
  const Delta d = delta(kind, c.before, c.after);
  std::string out;
  auto part = [&](std::string_view what, const std::string& text, const std::string& hue) {
    if (text.empty()) return;
    out += (out.empty() ? "" : ", ") + std::string(what) + " " + hue + text + color.reset;
  };
  part("added", d.added, color.green);
  part("removed", d.removed, color.red);
  part("changed", d.changed, "");
  // Only the order of a list's elements changed: the whole value shows how.
  if (out.empty()) out = "order " + value_text(kind, c.before) + " -> " + value_text(kind, c.after);
  return out;
}

// Why a changed field's values read as they do, where a cell holds a merge
// conflict's marker or a rule did not take a cell's text as written:
// " (text "302（暂定）" is no integer)", the old side's said as before.
std::string why_suffix(const FieldChange& c, FieldKind kind) {
  std::string out;
  if (c.why_after) out += " (" + why_text(*c.why_after, kind) + ")";
  if (c.why_before) out += " (before: " + why_text(*c.why_before, kind) + ")";
  return out;
}

using Layout = JsonDocument::Layout;

void side_json(const std::string& path, std::size_t records, bool present, JsonDocument& j) {
  if (!present) {
    j.null();
    return;
  }
  j.begin_object(Layout::kInline).member("path", path).member("records", std::uint64_t{records}).end();
}

std::string record_json(const TablePlan& plan, const std::vector<Value>& values) {
  std::string out = "{";
  for (std::size_t f = 0; f < values.size(); ++f) {
    if (f) out += ", ";
    json::append_string(plan.fields[f].name, out);
    out += ": ";
    append_value_json(plan.fields[f].kind, values[f], out);
  }
  return out + "}";
}

std::string value_json(FieldKind kind, const Value& value) {
  std::string out;
  append_value_json(kind, value, out);
  return out;
}

// A size as agc's lines give one: whole MiB, or bytes below one.
std::string size_text(std::uint64_t bytes) {
  return bytes >= (std::uint64_t{1} << 20) ? std::to_string(bytes >> 20) + " MiB" : plural(bytes, "byte", "bytes");
}

// `text` as Markdown inline code, whatever backticks it holds, on one line.
std::string code(std::string_view whole) {
  std::string text(whole);
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  std::size_t longest = 0, run = 0;
  for (char c : text) longest = std::max(longest, run = c == '`' ? run + 1 : 0);
  const std::string fence(longest + 1, '`');
  const bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
  return fence + (pad ? " " : "") + text + (pad ? " " : "") + fence;
}

// `text` (code() or plain words) in a Markdown table's cell: a `|` splits
// a row even inside a code span unless escaped.
std::string in_cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// The characters (code points) of UTF-8 `text`, as a comment's size counts.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), platform::utf8_starts_character));
}

// A row's key (RowReader::key(), the key field's value_text()) as JSON: the
// key field's value.
std::string key_json(const TableDiff& d, const std::string& key) {
  std::string out;
  append_key_json(d.plan->fields[d.key_field].kind, key, out);
  return out;
}

}  // namespace

void Totals::count(TableStatus status) {
  ++compared;
  switch (status) {
    case TableStatus::kSame:
      ++same;
      return;
    case TableStatus::kDiffer:
      ++differ;
      return;
    case TableStatus::kAdded:
      ++added;
      return;
    case TableStatus::kRemoved:
      ++removed;
      return;
    case TableStatus::kTrouble:
      ++trouble;
      return;
  }
}

TableStatus status_of(const TableDiff& diff, const ReportOptions& options) {
  return diff.same(options.ignore_order) ? TableStatus::kSame : TableStatus::kDiffer;
}

std::string record_line(const TablePlan& plan, const std::vector<Value>& values) {
  std::string line;
  for (std::size_t f = 0; f < values.size(); ++f)
    line += (f ? " " : "") + plan.fields[f].name + "=" + value_text(plan.fields[f].kind, values[f]);
  return line;
}

std::size_t records_text(const TableRecords& records, std::uint64_t limit, Output& out) {
  std::uint64_t written = 0;
  std::size_t shown = 0;
  // Each line goes out whole or not at all.
  auto put = [&](const std::string& line) {
    if (line.size() > limit - written) {
      out.write("agc-diff: the text stops here, after " + std::to_string(shown) + " of " +
                plural(records.size(), "record", "records") + ": it would pass " + size_text(limit) +
                ", the output limit for its file\n");
      return false;
    }
    out.write(line);
    written += line.size();
    return true;
  };
  if (!put(std::string(records.entry().record) + ": " + plural(records.size(), "record", "records") + "\n")) return 0;
  if (const check::WorkbookReport* sheet = records.sheet())
    for (const std::string& line : sheet_lines(*sheet))
      if (!put(line + "\n")) return 0;
  const std::unique_ptr<google::protobuf::Message> scratch = records.new_record();
  const std::vector<FieldPlan>& fields = records.plan().fields;
  std::vector<Value> values(fields.size());
  for (; shown < records.size(); ++shown) {
    records.decode(shown, *scratch);
    for (std::size_t f = 0; f < fields.size(); ++f)
      values[f] = value_of(*scratch, *records.row_type().field(static_cast<int>(f)), fields[f].kind);
    if (!put(record_line(records.plan(), values) + "\n")) break;
  }
  return shown;
}

void text_table(const TableResult& r, const ReportOptions& options, Output& out) {
  const Colours color(options.color);
  const std::string head = color.bold + r.table + color.reset + ": ";
  switch (r.status) {
    case TableStatus::kTrouble:
      return;
    case TableStatus::kAdded:
      out.write(head + color.green + "table added" + color.reset + ", " + plural(r.records, "record", "records") +
                " (only in " + r.new_path + ")\n");
      return;
    case TableStatus::kRemoved:
      out.write(head + color.red + "table removed" + color.reset + ", " + plural(r.records, "record", "records") +
                " (only in " + r.old_path + ")\n");
      return;
    case TableStatus::kSame:
      if (options.quiet) return;
      out.write(head + "same, " + plural(r.diff->new_records, "record", "records") +
                (r.diff->sheet.empty() ? "" : "; the sheet changed:") + "\n");
      for (const std::string& line : r.diff->sheet) out.write("  " + color.yellow + line + color.reset + "\n");
      return;
    case TableStatus::kDiffer:
      break;
  }
  const TableDiff& d = *r.diff;
  const TableRecords& before = *d.before;
  const TableRecords& after = *d.after;
  RowReader rows(d);
  out.write(head + counts_line(d) + " (" + matching_line(d) + ")\n");
  for (const std::string& line : d.sheet) out.write("  " + color.yellow + line + color.reset + "\n");
  for (const ChangedRow& c : d.changed) {
    std::string text =
        "  changed " + row_label(d, rows.key(after, c.new_index)) + place_of(d, c.old_index, c.new_index) + ":\n";
    for (const FieldChange& f : rows.changes(c)) {
      const FieldPlan& field = d.plan->fields[f.field];
      text += "    " + (f.cell.empty() ? "" : f.cell + " ") + field.name + ": " + change_text(f, field.kind, color) +
              why_suffix(f, field.kind) + "\n";
    }
    out.write(text);
  }
  for (std::size_t j : d.added)
    out.write("  " + color.green + "added " + row_label(d, rows.key(after, j)) + place_of(d, kNoRecord, j) + ": " +
              record_line(*d.plan, rows.values(after, j)) + color.reset + "\n");
  for (std::size_t i : d.removed)
    out.write("  " + color.red + "removed " + row_label(d, rows.key(before, i)) + place_of(d, i, kNoRecord) + ": " +
              record_line(*d.plan, rows.values(before, i)) + color.reset + "\n");
  if (!d.moved.empty() && !options.ignore_order) out.write("  order changed: " + moved_text(d, rows) + "\n");
}

std::string stat_line(const TableResult& r, const ReportOptions& options) {
  const Colours color(options.color);
  const std::string head = color.bold + r.table + color.reset + ": ";
  switch (r.status) {
    case TableStatus::kTrouble:
      return "";
    case TableStatus::kAdded:
      return head + color.green + "table added" + color.reset + ", " + plural(r.records, "record", "records") + "\n";
    case TableStatus::kRemoved:
      return head + color.red + "table removed" + color.reset + ", " + plural(r.records, "record", "records") + "\n";
    case TableStatus::kSame:
      return options.quiet ? "" : head + "same\n";
    case TableStatus::kDiffer:
      break;
  }
  const TableDiff& d = *r.diff;
  std::string line;
  auto part = [&](std::size_t n, const char* what) {
    if (n != 0) line += (line.empty() ? "" : ", ") + std::to_string(n) + " " + what;
  };
  part(d.added.size(), "added");
  part(d.removed.size(), "removed");
  part(d.changed.size(), "changed");
  if (!options.ignore_order) part(d.moved.size(), "moved");
  return head + (line.empty() ? "same records" : line) + "\n";
}

std::string text_totals(const Totals& t, const ReportOptions& options) {
  const Colours color(options.color);
  std::string out = plural(t.compared, "table", "tables") + " compared: ";
  if (!t.any_difference() && t.trouble == 0) return out + "no differences\n";
  std::vector<std::string> parts;
  if (t.differ) parts.push_back(std::to_string(t.differ) + " differ");
  if (t.added) parts.push_back(std::to_string(t.added) + " added");
  if (t.removed) parts.push_back(std::to_string(t.removed) + " removed");
  if (t.trouble) parts.push_back(std::to_string(t.trouble) + " not read");
  parts.push_back(std::to_string(t.same) + " the same");
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out + "\n";
}

JsonReport::JsonReport(Output& out) : out_(out) {
  json_.begin_object(Layout::kInline).break_line().key("tables").begin_array();
  flush();
}

void JsonReport::flush() {
  out_.write(text_);
  text_.clear();
}

namespace {

std::string_view status_id(TableStatus status) {
  switch (status) {
    case TableStatus::kSame:
      return "same";
    case TableStatus::kDiffer:
      return "differ";
    case TableStatus::kAdded:
      return "added";
    case TableStatus::kRemoved:
      return "removed";
    case TableStatus::kTrouble:
      return "trouble";
  }
  return "";
}

}  // namespace

void JsonReport::table(const TableResult& r, const ReportOptions& options) {
  if (options.quiet && r.status == TableStatus::kSame) return;  // counted in the totals all the same
  JsonDocument& j = json_;
  j.begin_object(Layout::kInline).member("table", r.table).member("status", status_id(r.status));
  if (!r.rendering.empty()) j.member("rendering", r.rendering);
  if (r.status == TableStatus::kTrouble) {
    j.member("error", r.error).end();
    return flush();
  }
  const TableDiff* d = r.diff;
  j.break_line().key("old");
  side_json(r.old_path, d ? d->old_records : r.records, !r.old_path.empty(), j);
  j.key("new");
  side_json(r.new_path, d ? d->new_records : r.records, !r.new_path.empty(), j);
  if (!d) {
    j.end();
    return flush();
  }
  j.break_line().member("matched_by", key_field(*d));
  j.key("repeated_keys").begin_array(Layout::kInline);
  for (const RepeatedKey& repeated : d->repeated) {
    j.begin_object(Layout::kInline).key("key").raw(key_json(*d, repeated.key));
    j.member("old", std::uint64_t{repeated.old_count}).member("new", std::uint64_t{repeated.new_count}).end();
  }
  j.end().member("moved", std::uint64_t{options.ignore_order ? 0 : d->moved.size()});
  if (!d->sheet.empty()) {
    j.break_line().key("sheet").begin_array(Layout::kInline);
    for (const std::string& line : d->sheet) j.value(line);
    j.end();
  }
  RowReader rows(*d);
  // A matched row's "old_row" and "new_row": its sheet rows, or null.
  auto sheet_rows = [&](const ChangedRow& c) {
    for (const auto& [name, row] : {std::pair{"old_row", d->before->sheet_row(c.old_index)},
                                    std::pair{"new_row", d->after->sheet_row(c.new_index)}}) {
      j.key(name);
      row ? j.value(row) : j.null();
    }
  };
  // The rows of a side, at `indexes`, one at a time.
  auto one_sided = [&](std::string_view name, const TableRecords& side, const std::vector<std::size_t>& indexes) {
    j.break_line().key(name).begin_array();
    for (const std::size_t at : indexes) {
      j.begin_object(Layout::kInline).key("key").raw(key_json(*d, rows.key(side, at))).key("row");
      if (const std::uint32_t sheet_row = side.sheet_row(at))
        j.value(sheet_row);
      else
        j.null();
      j.key("record").raw(record_json(*d->plan, rows.values(side, at))).end();
      flush();
    }
    j.end();
  };
  one_sided("added", *d->after, d->added);
  one_sided("removed", *d->before, d->removed);
  j.break_line().key("changed").begin_array();
  for (const ChangedRow& c : d->changed) {
    j.begin_object(Layout::kInline).key("key").raw(key_json(*d, rows.key(*d->after, c.new_index)));
    sheet_rows(c);
    j.key("fields").begin_array(Layout::kInline);
    for (const FieldChange& f : rows.changes(c)) {
      const FieldPlan& field = d->plan->fields[f.field];
      j.begin_object(Layout::kInline).member("field", field.name).key("cell");
      f.cell.empty() ? j.null() : j.value(f.cell);
      j.key("old").raw(value_json(field.kind, f.before)).key("new").raw(value_json(field.kind, f.after));
      if (f.why_before) j.member("why_old", why_text(*f.why_before, field.kind));
      if (f.why_after) j.member("why_new", why_text(*f.why_after, field.kind));
      j.end();
    }
    j.end().end();
    flush();
  }
  j.end();
  j.break_line().key("moved_rows").begin_array();
  if (!options.ignore_order)
    for (const ChangedRow& m : d->moved) {
      j.begin_object(Layout::kInline).key("key").raw(key_json(*d, rows.key(*d->after, m.new_index)));
      sheet_rows(m);
      j.end();
      flush();
    }
  j.end().end();
  flush();
}

void JsonReport::end(const Totals& t) {
  json_.end().break_line();
  for (const auto& [name, n] :
       {std::pair{"compared", t.compared}, std::pair{"same", t.same}, std::pair{"differ", t.differ},
        std::pair{"added", t.added}, std::pair{"removed", t.removed}, std::pair{"trouble", t.trouble}})
    json_.member(name, std::uint64_t{n});
  json_.break_line().end().finish();
  flush();
}

namespace {

// A Markdown changed row's fields: "Rate (B3) `5` → `8`; ItemID (C3) added `{2:20}`".
// why_suffix() in a comment: each reason as code, whatever its cell's text
// holds.
std::string why_markdown(const FieldChange& c, FieldKind kind) {
  std::string out;
  if (c.why_after) out += " (" + code(why_text(*c.why_after, kind)) + ")";
  if (c.why_before) out += " (before: " + code(why_text(*c.why_before, kind)) + ")";
  return out;
}

std::string changes_markdown(const TableDiff& d, const std::vector<FieldChange>& changes) {
  std::string out;
  for (std::size_t k = 0; k < changes.size(); ++k) {
    const FieldChange& f = changes[k];
    const FieldPlan& field = d.plan->fields[f.field];
    out += std::string(k ? ";" : "") + " " + field.name + (f.cell.empty() ? "" : " (" + f.cell + ")") + " ";
    const std::string before = value_text(field.kind, f.before), after = value_text(field.kind, f.after);
    if (!facts_of(field.kind).collection()) {
      const auto [old_part, new_part] = changed_parts(before, after);
      out += code(old_part) + " → " + code(new_part) + why_markdown(f, field.kind);
      continue;
    }
    const Delta delta_ = delta(field.kind, f.before, f.after);
    std::string parts;
    for (const auto& [what, text] : {std::pair{"added ", &delta_.added}, std::pair{"removed ", &delta_.removed},
                                     std::pair{"changed ", &delta_.changed}})
      if (!text->empty()) parts += (parts.empty() ? "" : ", ") + std::string(what) + code(*text);
    out += (parts.empty() ? "order " + code(before) + " → " + code(after) : parts) + why_markdown(f, field.kind);
  }
  return out;
}

// The header of a Markdown table of whole rows: their sheet row (where the
// side is a workbook) and each field.
std::string rows_header(const TablePlan& plan, bool sheet_rows) {
  std::string names = sheet_rows ? "| Row |" : "|", rule = sheet_rows ? "|--:|" : "|";
  for (const FieldPlan& field : plan.fields) {
    names += " " + in_cell(field.name) + " |";
    rule += "---|";
  }
  return names + "\n" + rule + "\n";
}

std::string row_cells(const TablePlan& plan, std::uint32_t sheet_row, const std::vector<Value>& values) {
  std::string out = sheet_row ? "| " + std::to_string(sheet_row) + " |" : "|";
  for (std::size_t f = 0; f < values.size(); ++f)
    out += " " + in_cell(code(value_text(plan.fields[f].kind, values[f]))) + " |";
  return out + "\n";
}

// Characters kept free for the heading's counts, the summary table's head
// and the closing lines, beside the title and the full report's address.
constexpr std::size_t kMarkdownFrame = 600;
// Characters kept for the summary row of each table still to come (one
// that differs takes about 40).
constexpr std::size_t kMarkdownSummaryRow = 80;

}  // namespace

MarkdownReport::MarkdownReport(const ReportOptions& options, MarkdownOptions markdown)
    : options_(options), markdown_(std::move(markdown)) {
  if (markdown_.budget == 0) markdown_.budget = kMarkdownBudget;
  frame_ = kMarkdownFrame + characters(heading_subject()) + characters(markdown_.full_report);
}

std::string MarkdownReport::heading_subject() const {
  // A heading of a line, whatever the paths and the title.
  constexpr std::size_t kMost = 1000;
  auto cut = [](const std::string& text) {
    return text.size() > kMost ? text.substr(0, platform::utf8_cut(text, kMost)) + "…" : text;
  };
  if (markdown_.title.empty()) return code(cut(markdown_.old_side)) + " → " + code(cut(markdown_.new_side));
  std::string title = cut(markdown_.title);
  std::replace_if(
      title.begin(), title.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return title;
}

std::size_t MarkdownReport::room() const {
  const std::size_t to_come = markdown_.tables > seen_ ? markdown_.tables - seen_ : 0;
  const std::size_t taken = frame_ + used_ + to_come * kMarkdownSummaryRow;
  return taken < markdown_.budget ? markdown_.budget - taken : 0;
}

void MarkdownReport::add(const TableResult& r) {
  ++seen_;
  const std::string name = "`" + r.table + "`";
  std::string row;
  switch (r.status) {
    case TableStatus::kSame:
      return;
    case TableStatus::kTrouble:
      row = "| " + name + " | | | | not read: " + in_cell(code(r.error)) + " |\n";
      break;
    case TableStatus::kAdded:
      row = "| " + name + " | | | | table added, " + plural(r.records, "record", "records") + " |\n";
      break;
    case TableStatus::kRemoved:
      row = "| " + name + " | | | | table removed, " + plural(r.records, "record", "records") + " |\n";
      break;
    case TableStatus::kDiffer: {
      const TableDiff& d = *r.diff;
      std::string note = d.repeated_count == 0
                             ? ""
                             : key_field(d) + ": " + plural(d.repeated_count, "value repeats", "values repeat") +
                                   ", aligned by content";
      if (!d.moved.empty() && !options_.ignore_order)
        note += (note.empty() ? "" : "; ") + std::string("order changed: ") + plural(d.moved.size(), "row", "rows") +
                " moved";
      if (!r.rendering.empty()) note += (note.empty() ? "" : "; ") + in_cell(code(r.rendering));
      row = "| " + name + " | " + std::to_string(d.added.size()) + " | " + std::to_string(d.removed.size()) + " | " +
            std::to_string(d.changed.size()) + " | " + note + " |\n";
      break;
    }
  }
  // The summary takes half the budget at most (trouble reasons are whole,
  // and a path may be long); the tables past it are counted.
  if (characters(summary_) + characters(row) > markdown_.budget / 2) {
    ++rows_left_out_;
    full_ = true;
    return;
  }
  summary_ += row;
  used_ += characters(row);
  if (r.status != TableStatus::kDiffer) return;
  const TableDiff& d = *r.diff;
  const std::size_t count = d.changed.size() + d.added.size() + d.removed.size();
  if (count == 0 && d.sheet.empty()) return;  // rows only moved: the summary says so
  if (full_) {
    ++summarised_only_;
    return;
  }

  // The block, a row at a time while rows fit: kMarkdownRows at most, and
  // within the room left beside what closes the block.
  const std::string closing_room(80, ' ');
  std::string block = "\n<details><summary>" + r.table + ": " + counts_line(d) + "</summary>\n\n";
  for (const std::string& line : d.sheet) block += "- " + code(line) + "\n";
  std::size_t block_chars = characters(block) + characters(closing_room);
  std::size_t shown = 0;
  auto fits = [&](const std::string& piece) {
    if (full_ || shown == kMarkdownRows) return false;
    const std::size_t n = characters(piece);
    if (block_chars + n > room()) {
      full_ = true;
      return false;
    }
    block += piece;
    block_chars += n;
    return true;
  };
  const TableRecords& before = *d.before;
  const TableRecords& after = *d.after;
  RowReader rows(d);
  for (const ChangedRow& c : d.changed) {
    if (!fits("- changed " + code(row_label(d, rows.key(after, c.new_index))) + place_of(d, c.old_index, c.new_index) +
              ":" + changes_markdown(d, rows.changes(c)) + "\n"))
      break;
    ++shown;
  }
  // Added and removed rows in full, a table each.
  auto whole_rows = [&](std::string_view title, const TableRecords& side, const std::vector<std::size_t>& indexes) {
    const bool sheet_rows = !indexes.empty() && side.sheet_row(indexes.front()) != 0;
    const std::string head = "\n" + std::string(title) + ":\n\n" + rows_header(*d.plan, sheet_rows);
    bool headed = false;
    for (const std::size_t at : indexes) {
      const std::string cells = row_cells(*d.plan, side.sheet_row(at), rows.values(side, at));
      if (!fits(headed ? cells : head + cells)) break;
      headed = true;
      ++shown;
    }
  };
  whole_rows("Added", after, d.added);
  whole_rows("Removed", before, d.removed);
  if (shown == 0) {
    ++summarised_only_;
    return;
  }
  if (count > shown) block += "\n… and " + plural(count - shown, "more row", "more rows") + "\n";
  block += "\n</details>\n";
  used_ += characters(block);
  details_.push_back(std::move(block));
}

std::string MarkdownReport::finish(const Totals& t) {
  std::string out = "### agc-diff: " + heading_subject();
  const std::size_t differ = t.differ + t.added + t.removed;
  if (differ == 0 && t.trouble == 0)
    return out + "\n\nNo differences in " + plural(t.compared, "table", "tables") + ".\n";
  out += "\n\n" + std::to_string(differ) + " of " + plural(t.compared, "table", "tables") +
         (differ == 1 ? " differs" : " differ");
  if (t.trouble) out += ", " + std::to_string(t.trouble) + " not read";
  out += ".\n\n| Table | Added | Removed | Changed | |\n|---|--:|--:|--:|---|\n" + summary_;
  if (rows_left_out_)
    out += "| … | | | | " + plural(rows_left_out_, "more table", "more tables") + ", in the full report |\n";
  auto closing = [&] {
    if (!full_) return std::string();
    return "\nThis comment is cut to stay within " + std::to_string(markdown_.budget) + " characters" +
           (summarised_only_ ? ": " + plural(summarised_only_, "table is", "tables are") + " summarised only" : "") +
           ". " +
           (markdown_.full_report.empty() ? "Run agc-diff on the two sides for the full report."
                                          : "The full report: " + markdown_.full_report) +
           "\n";
  };
  // Summary rows that came after a block may leave too little room for it:
  // the last blocks go, their tables summarised only.
  std::size_t blocks = used_ - characters(summary_);
  while (!details_.empty() && characters(out) + blocks + characters(closing()) > markdown_.budget) {
    blocks -= characters(details_.back());
    details_.pop_back();
    ++summarised_only_;
    full_ = true;
  }
  for (const std::string& block : details_) out += block;
  return out + closing();
}

}  // namespace agc::diff
