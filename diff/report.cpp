#include "diff/report.h"

#include <google/protobuf/message.h>

#include <algorithm>

#include "common/json_document.h"
#include "common/text.h"
#include "output/json_writer.h"
#include "platform/platform.h"

namespace agc::diff {
namespace {

// A value longer than this is cut in the Markdown comment.
constexpr std::size_t kMarkdownValueBytes = 80;

const std::string& key_field(const TableDiff& d) { return d.plan->fields.front().name; }

// A row as the report names it: by its first field ("Id 1002") or, matched
// by position, by its record number ("record 5").
std::string row_label(const TableDiff& d, const std::string& key) {
  return d.by_key ? key_field(d) + " " + key : "record " + key;
}

// Where a row sits in the sheet, where a side is a workbook: " (row 4)",
// " (row 4, was row 5)".
std::string rows_of(std::uint32_t old_row, std::uint32_t new_row) {
  if (new_row != 0 && old_row != 0 && new_row != old_row)
    return " (row " + std::to_string(new_row) + ", was row " + std::to_string(old_row) + ")";
  const std::uint32_t row = new_row != 0 ? new_row : old_row;
  return row != 0 ? " (row " + std::to_string(row) + ")" : "";
}

std::string counts_line(const TableDiff& d) {
  return std::to_string(d.added.size()) + " added, " + std::to_string(d.removed.size()) + " removed, " +
         std::to_string(d.changed.size()) + " changed";
}

std::string matching_line(const TableDiff& d) {
  if (d.by_key) return "rows matched by " + key_field(d);
  std::string line = "rows matched by position; " + key_field(d) + " repeats: ";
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

// What a field change shows: old -> new, or a list's or map's delta.
std::string change_text(const FieldChange& c, FieldKind kind, const Colours& color) {
  if (!facts_of(kind).collection())
    return color.red + value_text(kind, c.before) + color.reset + " -> " + color.green + value_text(kind, c.after) +
           color.reset;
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

// `text` as Markdown inline code, whatever backticks it holds.
std::string code(std::string_view whole) {
  std::string text(whole);
  if (text.size() > kMarkdownValueBytes) text = text.substr(0, platform::utf8_cut(text, kMarkdownValueBytes)) + "…";
  std::size_t longest = 0, run = 0;
  for (char c : text) longest = std::max(longest, run = c == '`' ? run + 1 : 0);
  const std::string fence(longest + 1, '`');
  const bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
  return fence + (pad ? " " : "") + text + (pad ? " " : "") + fence;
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
      if (!options.quiet) out.write(head + "same, " + plural(r.diff->new_records, "record", "records") + "\n");
      return;
    case TableStatus::kDiffer:
      break;
  }
  const TableDiff& d = *r.diff;
  const TableRecords& before = *d.before;
  const TableRecords& after = *d.after;
  RowReader rows(d);
  out.write(head + counts_line(d) + " (" + matching_line(d) + ")\n");
  for (const ChangedRow& c : d.changed) {
    std::string text = "  changed " + row_label(d, rows.key(after, c.new_index)) +
                       rows_of(before.sheet_row(c.old_index), after.sheet_row(c.new_index)) + ":\n";
    for (const FieldChange& f : rows.changes(c)) {
      const FieldPlan& field = d.plan->fields[f.field];
      text +=
          "    " + (f.cell.empty() ? "" : f.cell + " ") + field.name + ": " + change_text(f, field.kind, color) + "\n";
    }
    out.write(text);
  }
  for (std::size_t j : d.added)
    out.write("  " + color.green + "added " + row_label(d, rows.key(after, j)) + rows_of(0, after.sheet_row(j)) + ": " +
              record_line(*d.plan, rows.values(after, j)) + color.reset + "\n");
  for (std::size_t i : d.removed)
    out.write("  " + color.red + "removed " + row_label(d, rows.key(before, i)) + rows_of(before.sheet_row(i), 0) +
              ": " + record_line(*d.plan, rows.values(before, i)) + color.reset + "\n");
  if (d.moved != 0 && !options.ignore_order)
    out.write("  order changed: " + plural(d.moved, "row", "rows") + " moved\n");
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
  if (!options.ignore_order) part(d.moved, "moved");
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
  JsonDocument& j = json_;
  j.begin_object(Layout::kInline).member("table", r.table).member("status", status_id(r.status));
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
  j.break_line().member("matched_by", d->by_key ? key_field(*d) : "position");
  j.key("repeated_keys").begin_array(Layout::kInline);
  for (const RepeatedKey& repeated : d->repeated) {
    j.begin_object(Layout::kInline).member("key", repeated.key);
    j.member("old", std::uint64_t{repeated.old_count}).member("new", std::uint64_t{repeated.new_count}).end();
  }
  j.end().member("moved", std::uint64_t{options.ignore_order ? 0 : d->moved});
  RowReader rows(*d);
  // The rows of a side, at `indexes`, one at a time.
  auto one_sided = [&](std::string_view name, const TableRecords& side, const std::vector<std::size_t>& indexes) {
    j.break_line().key(name).begin_array();
    for (const std::size_t at : indexes) {
      j.begin_object(Layout::kInline).member("key", rows.key(side, at)).key("row");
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
    j.begin_object(Layout::kInline).member("key", rows.key(*d->after, c.new_index));
    for (const auto& [name, row] : {std::pair{"old_row", d->before->sheet_row(c.old_index)},
                                    std::pair{"new_row", d->after->sheet_row(c.new_index)}}) {
      j.key(name);
      row ? j.value(row) : j.null();
    }
    j.key("fields").begin_array(Layout::kInline);
    for (const FieldChange& f : rows.changes(c)) {
      const FieldPlan& field = d->plan->fields[f.field];
      j.begin_object(Layout::kInline).member("field", field.name).key("cell");
      f.cell.empty() ? j.null() : j.value(f.cell);
      j.key("old").raw(value_json(field.kind, f.before)).key("new").raw(value_json(field.kind, f.after)).end();
    }
    j.end().end();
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

void MarkdownReport::add(const TableResult& r) {
  const std::string name = "`" + r.table + "`";
  switch (r.status) {
    case TableStatus::kSame:
      return;
    case TableStatus::kTrouble:
      summary_ += "| " + name + " | | | | not read: " + code(r.error) + " |\n";
      return;
    case TableStatus::kAdded:
      summary_ += "| " + name + " | | | | table added, " + plural(r.records, "record", "records") + " |\n";
      return;
    case TableStatus::kRemoved:
      summary_ += "| " + name + " | | | | table removed, " + plural(r.records, "record", "records") + " |\n";
      return;
    case TableStatus::kDiffer:
      break;
  }
  const TableDiff& d = *r.diff;
  std::string note = d.by_key ? "" : "matched by position";
  if (d.moved != 0 && !options_.ignore_order)
    note += (note.empty() ? "" : "; ") + std::string("order changed: ") + plural(d.moved, "row", "rows") + " moved";
  summary_ += "| " + name + " | " + std::to_string(d.added.size()) + " | " + std::to_string(d.removed.size()) + " | " +
              std::to_string(d.changed.size()) + " | " + note + " |\n";
  if (d.changed.empty() && d.added.empty() && d.removed.empty()) return;

  details_ += "\n#### " + r.table + "\n\n";
  const TableRecords& before = *d.before;
  const TableRecords& after = *d.after;
  RowReader rows(d);
  std::size_t shown = 0;
  const std::size_t count = d.changed.size() + d.added.size() + d.removed.size();
  for (const ChangedRow& c : d.changed) {
    if (shown++ == kMarkdownRows) break;
    details_ += "- changed " + code(row_label(d, rows.key(after, c.new_index))) +
                rows_of(before.sheet_row(c.old_index), after.sheet_row(c.new_index)) + ":";
    const std::vector<FieldChange> changes = rows.changes(c);
    for (std::size_t k = 0; k < changes.size(); ++k) {
      const FieldChange& f = changes[k];
      const FieldPlan& field = d.plan->fields[f.field];
      details_ += std::string(k ? ";" : "") + " " + field.name + (f.cell.empty() ? "" : " (" + f.cell + ")") + " ";
      if (!facts_of(field.kind).collection()) {
        details_ += code(value_text(field.kind, f.before)) + " → " + code(value_text(field.kind, f.after));
        continue;
      }
      const Delta delta_ = delta(field.kind, f.before, f.after);
      std::string parts;
      if (!delta_.added.empty()) parts += "added " + code(delta_.added);
      if (!delta_.removed.empty())
        parts += (parts.empty() ? "" : ", ") + std::string("removed ") + code(delta_.removed);
      if (!delta_.changed.empty())
        parts += (parts.empty() ? "" : ", ") + std::string("changed ") + code(delta_.changed);
      details_ += parts.empty() ? "order " + code(value_text(field.kind, f.before)) + " → " +
                                      code(value_text(field.kind, f.after))
                                : parts;
    }
    details_ += "\n";
  }
  for (std::size_t j : d.added) {
    if (shown++ >= kMarkdownRows) break;
    details_ += "- added " + code(row_label(d, rows.key(after, j))) + rows_of(0, after.sheet_row(j)) + ": " +
                code(record_line(*d.plan, rows.values(after, j))) + "\n";
  }
  for (std::size_t i : d.removed) {
    if (shown++ >= kMarkdownRows) break;
    details_ += "- removed " + code(row_label(d, rows.key(before, i))) + rows_of(before.sheet_row(i), 0) + ": " +
                code(record_line(*d.plan, rows.values(before, i))) + "\n";
  }
  if (count > kMarkdownRows) details_ += "- … and " + plural(count - kMarkdownRows, "more row", "more rows") + "\n";
}

std::string MarkdownReport::finish(const Totals& t) const {
  const std::size_t differ = t.differ + t.added + t.removed;
  std::string out = "### agc-diff: ";
  if (differ == 0 && t.trouble == 0) return out + "no differences in " + plural(t.compared, "table", "tables") + "\n";
  out +=
      std::to_string(differ) + " of " + plural(t.compared, "table", "tables") + (differ == 1 ? " differs" : " differ");
  if (t.trouble) out += ", " + std::to_string(t.trouble) + " not read";
  out += "\n\n| Table | Added | Removed | Changed | |\n|---|--:|--:|--:|---|\n" + summary_;
  return out + details_;
}

}  // namespace agc::diff
