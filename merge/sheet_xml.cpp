#include "merge/sheet_xml.h"

#include <algorithm>
#include <utility>

#include "xlsx/cell_names.h"
#include "xlsx/worksheet.h"

namespace agc::merge {
namespace {

struct Attribute {
  std::string_view name;  // qualified, as written
  Span value;             // without its quotes
};

// One markup item of the XML.
struct Tag {
  enum Kind { kStart, kEnd, kEmpty, kOther } kind = kOther;
  std::string_view name;  // qualified, as written
  Span whole;
  std::vector<Attribute> attributes;
  std::string_view local() const {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
  }
  std::string_view prefix() const {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon + 1);
  }
  const Attribute* attribute(std::string_view n) const {
    for (const Attribute& a : attributes)
      if (a.name == n) return &a;
    return nullptr;
  }
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool ends_name(char c) { return is_space(c) || c == '>' || c == '/' || c == '='; }

// Reads the markup at `at` (a '<') into `*tag`; false where it is not
// followed. Comments, processing instructions and CDATA sections are kOther.
bool read_tag(std::string_view xml, std::size_t at, Tag* tag) {
  *tag = Tag();
  auto skip_to = [&](std::string_view close) {
    const std::size_t end = xml.find(close, at);
    if (end == std::string_view::npos) return false;
    tag->whole = {at, end + close.size()};
    return true;
  };
  const std::string_view rest = xml.substr(at);
  if (rest.substr(0, 4) == "<!--") return skip_to("-->");
  if (rest.substr(0, 9) == "<![CDATA[") return skip_to("]]>");
  if (rest.substr(0, 2) == "<?") return skip_to("?>");
  if (rest.substr(0, 2) == "<!") return false;  // a declaration: never inside a worksheet
  std::size_t p = at + 1;
  bool end_tag = false;
  if (p < xml.size() && xml[p] == '/') end_tag = true, ++p;
  const std::size_t name_start = p;
  while (p < xml.size() && !ends_name(xml[p])) ++p;
  if (p == name_start || p >= xml.size()) return false;
  tag->name = xml.substr(name_start, p - name_start);
  for (;;) {
    while (p < xml.size() && is_space(xml[p])) ++p;
    if (p >= xml.size()) return false;
    if (xml[p] == '>') {
      tag->kind = end_tag ? Tag::kEnd : Tag::kStart;
      tag->whole = {at, p + 1};
      return true;
    }
    if (xml[p] == '/') {
      if (end_tag || p + 1 >= xml.size() || xml[p + 1] != '>') return false;
      tag->kind = Tag::kEmpty;
      tag->whole = {at, p + 2};
      return true;
    }
    if (end_tag) return false;
    const std::size_t attr_start = p;
    while (p < xml.size() && !ends_name(xml[p])) ++p;
    const std::string_view attr_name = xml.substr(attr_start, p - attr_start);
    while (p < xml.size() && is_space(xml[p])) ++p;
    if (attr_name.empty() || p >= xml.size() || xml[p] != '=') return false;
    ++p;
    while (p < xml.size() && is_space(xml[p])) ++p;
    if (p >= xml.size() || (xml[p] != '"' && xml[p] != '\'')) return false;
    const char quote = xml[p++];
    const std::size_t value_end = xml.find(quote, p);
    if (value_end == std::string_view::npos) return false;
    tag->attributes.push_back({attr_name, {p, value_end}});
    p = value_end + 1;
  }
}

// The next markup at or after `at`, or false at the end of the text.
bool next_tag(std::string_view xml, std::size_t* at, Tag* tag, bool* broken) {
  const std::size_t lt = xml.find('<', *at);
  if (lt == std::string_view::npos) return false;
  if (!read_tag(xml, lt, tag)) return *broken = true, false;
  *at = tag->whole.end;
  return true;
}

bool to_number(std::string_view digits, std::uint32_t* out) {
  if (digits.empty() || digits.size() > 7) return false;
  std::uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  *out = n;
  return true;
}

// The rows (first, last) of a range list such as a validation's sqref:
// "A3:B9 D4"; whole columns ("A:A") run to the last row.
bool rows_of_ranges(std::string_view text, std::uint32_t* first, std::uint32_t* last) {
  bool any = false;
  while (!text.empty()) {
    const std::size_t blank = text.find(' ');
    std::string_view range = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 1);
    if (range.empty()) continue;
    for (int end = 0; end < 2 && !range.empty(); ++end) {
      const std::size_t colon = range.find(':');
      std::string_view ref = range.substr(0, colon);
      range = colon == std::string_view::npos ? std::string_view{} : range.substr(colon + 1);
      std::string plain;
      for (char c : ref)
        if (c != '$') plain += c;
      std::uint32_t column = 0, row = 0;
      bool has_column = false;
      if (xlsx::parse_cell_ref(plain, column, row, has_column)) {
        if (row == 0) row = end == 0 ? 1 : xlsx::kMaxRows;  // a whole column
      } else if (!to_number(plain, &row) || row == 0) {    // a whole row, or not a range
        return false;
      }
      if (!any || row < *first) *first = row;
      if (!any || row > *last) *last = row;
      any = true;
    }
  }
  return any;
}

}  // namespace

bool cell_ref(std::string_view ref, std::uint32_t* column, std::uint32_t* row) {
  std::uint32_t c = 0, r = 0;
  bool has_column = false;
  if (!xlsx::parse_cell_ref(ref, c, r, has_column) || !has_column || r == 0) return false;
  *column = c;
  *row = r;
  return true;
}

void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\r':
        out += "&#13;";  // else read back as a line feed
        break;
      default:
        out += c;
    }
  }
}

std::vector<std::pair<std::string_view, std::string_view>> row_attributes(std::string_view tag) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  Tag t;
  if (!read_tag(tag, 0, &t)) return out;
  for (const Attribute& a : t.attributes) out.emplace_back(a.name, a.value.of(tag));
  return out;
}

namespace {

// The root element of a shared-string part, its strings counted.
struct SstShape {
  Tag root;
  std::size_t end_tag = kNone;  // where the root's end tag begins
  std::size_t strings = 0;
};

bool shape_of(std::string_view sst, SstShape* shape, std::string* error) {
  Tag tag;
  std::size_t at = 0;
  bool broken = false;
  int depth = 0;
  while (next_tag(sst, &at, &tag, &broken)) {
    if (tag.kind == Tag::kOther) continue;
    if (tag.kind == Tag::kEnd) {
      if (depth == 1) shape->end_tag = tag.whole.begin;
      --depth;
      continue;
    }
    if (depth == 0) shape->root = tag;
    if (depth == 1 && tag.local() == "si") ++shape->strings;
    if (tag.kind == Tag::kStart) ++depth;
  }
  if (broken || shape->root.local() != "sst") return *error = "the shared strings are not followed", false;
  return true;
}

}  // namespace

bool count_shared_strings(std::string_view sst, std::size_t* count, std::string* error) {
  SstShape shape;
  if (!shape_of(sst, &shape, error)) return false;
  *count = shape.strings;
  return true;
}

bool add_shared_strings(std::string* sst, const std::vector<std::string>& texts, std::string* error) {
  SstShape shape;
  if (!shape_of(*sst, &shape, error)) return false;
  const std::string p(shape.root.prefix());
  std::string added;
  for (const std::string& text : texts) {
    added += "<" + p + "si><" + p + "t xml:space=\"preserve\">";
    append_escaped(added, text);
    added += "</" + p + "t></" + p + "si>";
  }
  const std::size_t total = shape.strings + texts.size();
  std::string out;
  const std::string_view xml = *sst;
  // The root's start tag, its counts made anew.
  std::string root = "<" + std::string(shape.root.name);
  std::size_t count = total;
  for (const Attribute& a : shape.root.attributes) {
    std::string_view value = a.value.of(xml);
    if (a.name == "count") {
      std::size_t n = 0;
      for (char c : value) n = n * 10 + static_cast<std::size_t>(c >= '0' && c <= '9' ? c - '0' : 0);
      count = std::max(total, n + texts.size());
    }
    if (a.name == "count" || a.name == "uniqueCount") continue;
    root += " " + std::string(a.name) + "=\"" + std::string(value) + "\"";
  }
  bool had_count = false, had_unique = false;
  for (const Attribute& a : shape.root.attributes) {
    had_count = had_count || a.name == "count";
    had_unique = had_unique || a.name == "uniqueCount";
  }
  if (had_count) root += " count=\"" + std::to_string(count) + "\"";
  if (had_unique) root += " uniqueCount=\"" + std::to_string(total) + "\"";
  out.append(xml.substr(0, shape.root.whole.begin));
  if (shape.root.kind == Tag::kEmpty) {
    out += root + ">" + added + "</" + std::string(shape.root.name) + ">";
    out.append(xml.substr(shape.root.whole.end));
  } else {
    out += root + ">";
    out.append(xml.substr(shape.root.whole.end, shape.end_tag - shape.root.whole.end));
    out += added;
    out.append(xml.substr(shape.end_tag));
  }
  *sst = std::move(out);
  return true;
}

bool index_sheet(SheetXml* sheet, std::string* error) {
  const std::string_view xml = sheet->xml;
  auto fail = [&](std::string_view why) { return *error = std::string(why), false; };
  Tag tag;
  std::size_t at = 0;
  bool broken = false;
  int depth = 0;
  // Where the sheet data is, and which element after it is open.
  enum { kBefore, kInData, kAfter } where = kBefore;
  std::string_view open_section;  // the depth-2 element after the sheet data being read
  std::uint32_t next_row = 1;
  while (next_tag(xml, &at, &tag, &broken)) {
    if (tag.kind == Tag::kOther) continue;
    if (tag.kind == Tag::kEnd) {
      if (depth == 2 && where == kInData && tag.local() == "sheetData") {
        sheet->data.end = tag.whole.begin;
        sheet->data_element.end = tag.whole.end;
        where = kAfter;
      }
      if (depth == 2) open_section = {};
      --depth;
      continue;
    }
    const int element_depth = depth + 1;
    if (tag.kind == Tag::kStart) depth = element_depth;
    if (element_depth == 2 && where == kBefore && tag.local() == "dimension") {
      if (const Attribute* ref = tag.attribute("ref")) sheet->dimension_ref = ref->value;
    }
    if (element_depth == 2 && tag.local() == "sheetData") {
      if (where != kBefore) return fail("the sheet holds a second sheet data element");
      sheet->prefix = std::string(tag.prefix());
      sheet->data_element.begin = tag.whole.begin;
      if (tag.kind == Tag::kEmpty) {
        sheet->data_empty_element = true;
        sheet->data = {tag.whole.end, tag.whole.end};
        sheet->data_element.end = tag.whole.end;
        where = kAfter;
      } else {
        sheet->data.begin = tag.whole.end;
        where = kInData;
      }
      continue;
    }
    if (where == kInData && element_depth == 3) {
      if (tag.local() != "row") return fail("the sheet data holds an element other than rows");
      XmlRow row{};
      row.start_tag = tag.whole;
      if (const Attribute* r = tag.attribute("r")) {
        row.r = r->value;
        if (!to_number(r->value.of(xml), &row.number) || row.number == 0)
          return fail("a row's number is not one this merge reads");
      } else {
        row.number = next_row;
      }
      next_row = row.number + 1;
      row.element.begin = tag.whole.begin;
      if (tag.kind == Tag::kEmpty) {
        row.element.end = tag.whole.end;
      } else {
        // Inner markup is passed over to the row's end tag.
        int inner = 0;
        for (;;) {
          if (!next_tag(xml, &at, &tag, &broken)) return fail("a row has no end");
          if (tag.kind == Tag::kStart) ++inner;
          if (tag.kind == Tag::kEnd && inner-- == 0) break;
        }
        row.element.end = tag.whole.end;
        --depth;
      }
      sheet->rows.push_back(row);
      continue;
    }
    if (where == kAfter && element_depth == 2) open_section = tag.local();
    if (where == kAfter && element_depth >= 2) {
      const std::string_view local = tag.local();
      std::string_view what;
      const Attribute* refs = nullptr;
      if (local == "mergeCell") what = "merged cells", refs = tag.attribute("ref");
      if (local == "hyperlink") what = "a hyperlink", refs = tag.attribute("ref");
      if (local == "conditionalFormatting" && element_depth == 2)
        what = "a conditional format", refs = tag.attribute("sqref");
      if (local == "dataValidation" && element_depth == 3 && open_section == "dataValidations")
        what = "a data validation", refs = tag.attribute("sqref");
      if (refs) {
        CellRange range{what, 0, 0};
        if (!rows_of_ranges(refs->value.of(xml), &range.first_row, &range.last_row))
          return fail(std::string(what) + " names a range this merge does not read");
        sheet->ranges.push_back(range);
      } else if (!what.empty()) {
        return fail(std::string(what) + " names no range");
      }
      if (element_depth == 2 && (local == "drawing" || local == "legacyDrawing" || local == "tableParts" ||
                                 local == "oleObjects" || local == "controls"))
        sheet->anchored.emplace_back(local);
      if (local == "conditionalFormattings" || local == "dataValidations") {
        // The extensions' own lists (x14:), whose ranges are texts.
        if (element_depth > 2) sheet->anchored.emplace_back(tag.name);
      }
    }
  }
  if (broken) return fail("the sheet's XML is shaped in a way this merge does not follow");
  if (where == kBefore) return fail("the sheet has no sheet data element");
  if (where == kInData) return fail("the sheet data has no end");
  return true;
}

bool cells_of(std::string_view row, std::vector<XmlCell>* cells, std::string* error) {
  cells->clear();
  Tag tag;
  std::size_t at = 0;
  bool broken = false;
  if (!next_tag(row, &at, &tag, &broken) || (tag.kind != Tag::kStart && tag.kind != Tag::kEmpty))
    return *error = "a row is not followed", false;
  if (tag.kind == Tag::kEmpty) return true;
  std::uint32_t next_column = 0;
  int depth = 1;  // inside the row
  XmlCell* open = nullptr;
  while (next_tag(row, &at, &tag, &broken)) {
    if (tag.kind == Tag::kOther) continue;
    if (tag.kind == Tag::kEnd) {
      if (depth == 2 && open) {
        open->element.end = tag.whole.end;
        open = nullptr;
      }
      if (--depth == 0) return true;
      continue;
    }
    const int element_depth = depth + 1;
    if (tag.kind == Tag::kStart) depth = element_depth;
    if (element_depth == 2) {
      if (tag.local() != "c") {
        if (tag.kind == Tag::kEmpty) continue;  // nothing the merge needs (an extension)
        return *error = "a row holds an element other than cells", false;
      }
      XmlCell cell{};
      cell.start_tag = tag.whole;
      cell.element = tag.whole;
      cell.empty_element = tag.kind == Tag::kEmpty;
      if (const Attribute* r = tag.attribute("r")) {
        cell.r = r->value;
        std::uint32_t row_number = 0;
        if (!cell_ref(r->value.of(row), &cell.column, &row_number))
          return *error = "a cell's reference is not one this merge reads", false;
      } else {
        cell.column = next_column;
      }
      if (const Attribute* s = tag.attribute("s")) cell.s = s->value;
      if (const Attribute* t = tag.attribute("t")) cell.t = t->value;
      next_column = cell.column + 1;
      cells->push_back(cell);
      if (!cell.empty_element) open = &cells->back();
      continue;
    }
    if (element_depth == 3 && open && tag.local() == "f") open->formula = true;
  }
  return *error = broken ? "a row's XML is not followed" : "a row has no end", false;
}

}  // namespace agc::merge
