/*
 * Walks the XML of worksheet and shared-string parts as their bytes inflate, without building a
 * tree, and hands on pieces of the text as written. read_tag reads one markup item and tells text
 * cut short from text it does not follow; the streamers gather pieces in a buffer and wait for
 * more where an item is cut short. A sheet goes to SheetEvents as a head, then rows in ascending
 * order, then a tail. stream_part drives the streamers and may start over with another inflater,
 * so receivers must be able to drop what they were given.
 */
#include "merge/sheet_xml.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "xlsx/archive.h"
#include "xlsx/cell_names.h"
#include "xlsx/workbook.h"
#include "xlsx/worksheet.h"

namespace agc::merge {
namespace {

// The name is a view into the scanned text and the value a pair of offsets in it. The name lapses
// when that text is moved or changed; the value has to be read against the same text again.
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
  // For "x:row" this is "row" and prefix() is "x:", colon included, so the two joined give the
  // name back.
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

// kIncomplete means that more bytes may finish the item, kBroken that no further bytes would help.
enum class Read { kRead, kIncomplete, kBroken };

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool ends_name(char c) { return is_space(c) || c == '>' || c == '/' || c == '='; }

// Reads the markup at `at` (a '<') into `*tag`. kIncomplete where the text
// ends inside it. Comments, processing instructions and CDATA sections are
// kOther.
Read read_tag(std::string_view xml, std::size_t at, Tag* tag) {
  // A Tag is used again from call to call. The name is not cleared here, so a kOther item still
  // carries the name of an earlier tag, and loops over tags must look at the kind first.
  tag->kind = Tag::kOther;
  tag->attributes.clear();
  auto skip_to = [&](std::string_view close) {
    const std::size_t end = xml.find(close, at);
    if (end == std::string_view::npos) return Read::kIncomplete;
    tag->whole = {at, end + close.size()};
    return Read::kRead;
  };
  const std::string_view rest = xml.substr(at);
  // True where the text ends within an opener, such as after the first five bytes of a CDATA
  // section's. Without this test such a piece would be taken for a declaration below and fail,
  // though the next bytes may complete it.
  auto cut_short = [&](std::string_view whole) {
    return rest.size() < whole.size() && whole.substr(0, rest.size()) == rest;
  };
  if (cut_short("<![CDATA[") || cut_short("<!--") || cut_short("<?")) return Read::kIncomplete;
  if (rest.substr(0, 4) == "<!--") return skip_to("-->");
  if (rest.substr(0, 9) == "<![CDATA[") return skip_to("]]>");
  if (rest.substr(0, 2) == "<?") return skip_to("?>");
  if (rest.substr(0, 2) == "<!") return Read::kBroken;  // a declaration: never inside a worksheet
  std::size_t p = at + 1;
  bool end_tag = false;
  if (p < xml.size() && xml[p] == '/') end_tag = true, ++p;
  const std::size_t name_start = p;
  while (p < xml.size() && !ends_name(xml[p])) ++p;
  if (p >= xml.size()) return Read::kIncomplete;
  if (p == name_start) return Read::kBroken;
  tag->name = xml.substr(name_start, p - name_start);
  // Each turn reads either the tag's end or one attribute. For a self-closing tag c with r="B2",
  // 11 bytes long at offset 0, the value is {6, 8} and the whole is {0, 11}.
  for (;;) {
    while (p < xml.size() && is_space(xml[p])) ++p;
    if (p >= xml.size()) return Read::kIncomplete;
    if (xml[p] == '>') {
      tag->kind = end_tag ? Tag::kEnd : Tag::kStart;
      tag->whole = {at, p + 1};
      return Read::kRead;
    }
    if (xml[p] == '/') {
      if (p + 1 >= xml.size()) return Read::kIncomplete;
      if (end_tag || xml[p + 1] != '>') return Read::kBroken;
      tag->kind = Tag::kEmpty;
      tag->whole = {at, p + 2};
      return Read::kRead;
    }
    // An end tag may have blanks after its name, but no attributes.
    if (end_tag) return Read::kBroken;
    const std::size_t attr_start = p;
    while (p < xml.size() && !ends_name(xml[p])) ++p;
    const std::string_view attr_name = xml.substr(attr_start, p - attr_start);
    while (p < xml.size() && is_space(xml[p])) ++p;
    if (p >= xml.size()) return Read::kIncomplete;
    if (attr_name.empty() || xml[p] != '=') return Read::kBroken;
    ++p;
    while (p < xml.size() && is_space(xml[p])) ++p;
    if (p >= xml.size()) return Read::kIncomplete;
    if (xml[p] != '"' && xml[p] != '\'') return Read::kBroken;
    const char quote = xml[p++];
    // The value runs to the same quote that opened it, so a '>' or the other kind of quote inside
    // it does not end the tag.
    const std::size_t value_end = xml.find(quote, p);
    if (value_end == std::string_view::npos) return Read::kIncomplete;
    tag->attributes.push_back({attr_name, {p, value_end}});
    p = value_end + 1;
  }
}

// The next markup at or after `*at` in a text held whole: false at its end,
// or with `*broken` set where it is not followed.
bool next_tag(std::string_view xml, std::size_t* at, Tag* tag, bool* broken) {
  const std::size_t lt = xml.find('<', *at);
  if (lt == std::string_view::npos) return false;
  // The text is held whole, so an item cut short is as wrong here as a broken one. `*at` stays
  // where it was.
  if (read_tag(xml, lt, tag) != Read::kRead) return *broken = true, false;
  *at = tag->whole.end;
  return true;
}

bool to_number(std::string_view digits, std::uint32_t* out) {
  // Seven digits are enough for a worksheet's 1,048,576 rows and keep the number below 10,000,000,
  // far from overflow. Leading zeros count towards the seven.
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
  // "A3:B9 D4" gives 3 and 9: the ends 3, 9 and 4 each widen the span where they lie outside it,
  // so ends or ranges in another order give the same result. One unreadable end fails the whole
  // list, with the outputs perhaps already set; an empty list fails too.
  bool any = false;
  while (!text.empty()) {
    const std::size_t blank = text.find(' ');
    std::string_view range = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 1);
    // Two blanks together leave an empty range between them.
    if (range.empty()) continue;
    for (int end = 0; end < 2 && !range.empty(); ++end) {
      const std::size_t colon = range.find(':');
      const std::string_view ref = range.substr(0, colon);
      range = colon == std::string_view::npos ? std::string_view{} : range.substr(colon + 1);
      // Absolute references lose their signs, so "$A$3" is read as "A3".
      std::string plain;
      for (char c : ref)
        if (c != '$') plain += c;
      std::uint32_t column = 0, row = 0;
      bool has_column = false;
      if (xlsx::parse_cell_ref(plain, column, row, has_column)) {
        if (row == 0) row = end == 0 ? 1 : xlsx::kMaxRows;  // a whole column
      } else if (!to_number(plain, &row) || row == 0) {     // a whole row, or not a range
        return false;
      }
      if (!any || row < *first) *first = row;
      if (!any || row > *last) *last = row;
      any = true;
    }
  }
  return any;
}

// What the merge needs of the head: the dimension, the column styles.
bool read_head(std::string_view xml, std::size_t data_start, SheetHead* head, std::string* error) {
  Tag tag;
  std::size_t at = 0;
  bool broken = false;
  int depth = 0;
  // The cut text starts where `xml` does, so offsets found in it hold for `xml` too, and the spans
  // stored in the head can be read against the full text.
  while (at < data_start && next_tag(xml.substr(0, data_start), &at, &tag, &broken)) {
    if (tag.kind == Tag::kOther) continue;
    if (tag.kind == Tag::kEnd) {
      --depth;
      continue;
    }
    // The root has depth 1 and its children 2. A self-closing element has a depth of its own but
    // opens nothing, so `depth` rises for start tags only.
    const int element_depth = depth + 1;
    if (tag.kind == Tag::kStart) depth = element_depth;
    if (element_depth == 2 && tag.local() == "dimension")
      if (const Attribute* ref = tag.attribute("ref")) head->dimension_ref = ref->value;
    if (element_depth == 3 && tag.local() == "col") {
      const Attribute *min = tag.attribute("min"), *max = tag.attribute("max"), *style = tag.attribute("style");
      std::uint32_t from = 0, to = 0;
      // A col without a style, or whose range does not hold, is passed over and is no error.
      // Columns count from 1 in the XML and from 0 in the map, and one element sets at most 1024
      // of them: 3 to 16384 sets keys 2 to 1025.
      if (style && min && max && to_number(min->value.of(xml), &from) && to_number(max->value.of(xml), &to) &&
          from >= 1 && to >= from && to <= xlsx::kMaxColumns)
        for (std::uint32_t c = from; c <= to && c < from + 1024; ++c)
          head->column_styles[c - 1] = std::string(style->value.of(xml));
    }
  }
  if (broken) return *error = "the sheet's XML before its rows is not followed", false;
  return true;
}

bool read_tail(std::string_view xml, SheetTail* tail, std::string* error) {
  Tag tag;
  std::size_t at = 0;
  bool broken = false;
  int depth = 1;  // inside the worksheet
  std::string_view section;
  while (next_tag(xml, &at, &tag, &broken)) {
    if (tag.kind == Tag::kOther) continue;
    if (tag.kind == Tag::kEnd) {
      if (depth == 2) section = {};
      --depth;
      continue;
    }
    const int element_depth = depth + 1;
    if (tag.kind == Tag::kStart) depth = element_depth;
    const std::string_view local = tag.local();
    if (element_depth == 2) section = local;
    std::string_view what;
    const Attribute* refs = nullptr;
    if (local == "mergeCell") what = "merged cells", refs = tag.attribute("ref");
    if (local == "hyperlink") what = "a hyperlink", refs = tag.attribute("ref");
    if (local == "conditionalFormatting" && element_depth == 2)
      what = "a conditional format", refs = tag.attribute("sqref");
    if (local == "dataValidation" && element_depth == 3 && section == "dataValidations")
      what = "a data validation", refs = tag.attribute("sqref");
    // Once `what` is set, either its rows are stored or the reading fails; the element is not
    // dropped in silence for want of a range.
    if (refs) {
      // `what` views a string literal, so it does not depend on `xml` staying in place.
      RowRange range{what, 0, 0};
      if (!rows_of_ranges(refs->value.of(xml), &range.first_row, &range.last_row))
        return *error = std::string(what) + " names a range this merge does not read", false;
      tail->ranges.push_back(range);
    } else if (!what.empty()) {
      return *error = std::string(what) + " names no range", false;
    }
    if (element_depth == 2 && (local == "drawing" || local == "legacyDrawing" || local == "tableParts" ||
                               local == "oleObjects" || local == "controls"))
      tail->anchored.emplace_back(local);
    // The extensions' own validations and conditional formats (x14:), whose ranges are texts.
    if (element_depth > 2 && (local == "conditionalFormattings" || local == "dataValidations"))
      tail->anchored.emplace_back(tag.name);
  }
  if (broken) return *error = "the sheet's XML after its rows is not followed", false;
  return true;
}

}  // namespace

// Takes a reference to a single cell: one without a column or without a row is refused, and the
// outputs are left alone on failure.
bool cell_ref(std::string_view ref, std::uint32_t* column, std::uint32_t* row) {
  std::uint32_t c = 0, r = 0;
  bool has_column = false;
  if (!xlsx::parse_cell_ref(ref, c, r, has_column) || !has_column || r == 0) return false;
  *column = c;
  *row = r;
  return true;
}

// Takes plain text, not XML: an "&" that already begins an entity is escaped again. As the double
// quote is escaped too, the result can stand between double quotes as well as in an element's
// text.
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

// Names and values are views into `tag`, with entities in the values left as written. A tag that
// cannot be read gives the same empty list as one without attributes.
std::vector<std::pair<std::string_view, std::string_view>> tag_attributes(std::string_view tag) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  Tag t;
  if (read_tag(tag, 0, &t) != Read::kRead) return out;
  for (const Attribute& a : t.attributes) out.emplace_back(a.name, a.value.of(tag));
  return out;
}

// Goes through the row once, counting depth: 1 is the row, 2 its cells, 3 what a cell holds. The
// spans stored count from the start of `row` and mean nothing against another text. On failure
// `cells` keeps what was read so far.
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
  bool open = false;
  while (next_tag(row, &at, &tag, &broken)) {
    if (tag.kind == Tag::kOther) continue;
    if (tag.kind == Tag::kEnd) {
      // The depth test keeps the end tags of a cell's children from closing it. A cell at offset
      // 40 with a start tag of 10 bytes, 8 bytes of content and an end tag of 4 gets inner {50,
      // 58} and element {40, 62}.
      if (depth == 2 && open) {
        cells->back().element.end = tag.whole.end;
        cells->back().inner.end = tag.whole.begin;
        open = false;
      }
      // The row's own end tag. A row with content succeeds here or not at all, and what follows
      // the tag is not looked at.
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
      // Empty, right after the start tag: final for a self-closing cell, and stretched to the
      // content's end for others once the end tag is met.
      cell.inner = {tag.whole.end, tag.whole.end};
      cell.empty_element = tag.kind == Tag::kEmpty;
      if (const Attribute* r = tag.attribute("r")) {
        cell.r = r->value;
        std::uint32_t row_number = 0;
        if (!cell_ref(r->value.of(row), &cell.column, &row_number))
          return *error = "a cell's reference is not one this merge reads", false;
      } else {
        // A cell without `r` takes the column after the one before it: 4 after a cell at 3, and 0
        // when it is the row's first.
        cell.column = next_column;
      }
      if (const Attribute* s = tag.attribute("s")) cell.s = s->value;
      if (const Attribute* t = tag.attribute("t")) cell.t = t->value;
      next_column = cell.column + 1;
      cells->push_back(cell);
      open = !cell.empty_element;
      continue;
    }
    // Counts a child of the cell itself; the same name deeper down does not mark the cell.
    if (element_depth == 3 && open && tag.local() == "f") cells->back().formula = true;
  }
  return *error = broken ? "a row's XML is not followed" : "a row has no end", false;
}

// `element` may run on past the start tag, which alone is read. A row without `r` takes the number
// `implied` and keeps an empty `row->r`; an `r` that is present must lie between 1 and kMaxRows.
bool read_row_tag(std::string_view element, std::uint32_t implied, XmlRow* row, std::string* error) {
  Tag tag;
  if (read_tag(element, 0, &tag) != Read::kRead || tag.local() != "row") return *error = "a row is not followed", false;
  row->start_tag = tag.whole;
  row->empty_element = tag.kind == Tag::kEmpty;
  row->r = {};
  row->number = implied;
  if (const Attribute* r = tag.attribute("r")) {
    row->r = r->value;
    if (!to_number(r->value.of(element), &row->number) || row->number == 0 || row->number > xlsx::kMaxRows)
      return *error = "a row's number is not one this merge reads", false;
  }
  return true;
}

namespace {

// The streaming itself: the part's bytes gathered in a buffer, each row
// handed on once its element is whole, the buffer's front dropped as it is
// handed on.
class Streamer {
 public:
  // The events are held by reference and must outlive the streamer.
  explicit Streamer(SheetEvents& events) : events_(events) {}

  // Takes more of the part (all of it when `last`); false on an error.
  bool take(std::string_view bytes, bool last, std::string* error) {
    buffer_.append(bytes);
    // Markup that a piece's end cuts is read again from its start only once
    // what lies unread has doubled: a row or a tag of any length costs its
    // length, not its length times its pieces.
    if (!last && buffer_.size() - pos_ < waiting_for_) return true;
    if (!process(last, error)) return false;
    // Counted from pos_: with 3,000 bytes unread, pieces are gathered until there are 6,000. With
    // none unread this is 0, and the next piece is read at once.
    waiting_for_ = 2 * (buffer_.size() - pos_);
    // The drop waits until process() has returned, as the views it hands out point into the
    // buffer, and until more than 1 MiB can go, so that the bytes behind are not moved for each
    // row. Outside the rows phase nothing goes: the head is handed on whole, and tail_from_ is not
    // adjusted here.
    if (gap_from_ > (std::size_t{1} << 20) && phase_ == Phase::kRows) {
      buffer_.erase(0, gap_from_);
      pos_ -= gap_from_;
      gap_from_ = 0;
    }
    return true;
  }

 private:
  enum class Phase { kHead, kRows, kTail, kDone };

  // Each phase's loop runs until it lacks bytes or gives way to the next phase, so one call may
  // pass through several. True without `last` may just mean that more is needed: pos_ then stands
  // before the first item not yet taken, which is scanned again on a later call.
  bool process(bool last, std::string* error) {
    const std::string_view xml = buffer_;
    Tag tag;
    while (phase_ == Phase::kHead) {
      const std::size_t lt = xml.find('<', pos_);
      if (lt == std::string_view::npos) return last ? (*error = "the sheet has no sheet data", false) : true;
      const Read read = read_tag(xml, lt, &tag);
      if (read == Read::kIncomplete) return last ? (*error = "the sheet's XML has no end", false) : true;
      if (read == Read::kBroken) return *error = "the sheet's XML before its rows is not followed", false;
      pos_ = tag.whole.end;
      if (tag.kind == Tag::kOther) continue;
      if (tag.kind == Tag::kEnd) {
        --depth_;
        continue;
      }
      const int element_depth = depth_ + 1;
      if (tag.kind == Tag::kStart) depth_ = element_depth;
      // An element of this name at another depth is passed by.
      if (element_depth != 2 || tag.local() != "sheetData") continue;
      SheetHead head;
      head.prefix = std::string(tag.prefix());
      head.data_start = tag.whole;
      head.data_empty_element = tag.kind == Tag::kEmpty;
      // Nothing has been dropped from the buffer yet, so offset 0 is the part's start, and the
      // head can be gone over a second time for its dimension and column styles.
      if (!read_head(xml, tag.whole.begin, &head, error)) return false;
      events_.head(xml.substr(0, tag.whole.end), head);
      prefix_ = head.prefix;
      // Built from the sheet data's own prefix, which the rows must share: with "x:" the search is
      // for the end tag of x:row.
      row_end_ = "</" + prefix_ + "row>";
      // What lies between two rows goes with the later one, so the first gap starts right after
      // the sheet data's start tag.
      gap_from_ = pos_;
      if (head.data_empty_element) {
        --depth_;
        phase_ = Phase::kTail;
        tail_from_ = pos_;
      } else {
        phase_ = Phase::kRows;
      }
    }
    while (phase_ == Phase::kRows) {
      const std::size_t lt = xml.find('<', pos_);
      if (lt == std::string_view::npos) return last ? (*error = "the sheet data has no end", false) : true;
      const Read read = read_tag(xml, lt, &tag);
      if (read == Read::kIncomplete) return last ? (*error = "the sheet data has no end", false) : true;
      if (read == Read::kBroken) return *error = "the sheet data is not followed", false;
      if (tag.kind == Tag::kOther) {
        pos_ = tag.whole.end;
        continue;
      }
      if (tag.kind == Tag::kEnd) {  // the sheet data's end
        phase_ = Phase::kTail;
        // Taken from the last row's end and not from this tag, as the bytes between are in no
        // row's gap. Head, gaps, rows and tail put together in order thus give the whole part
        // back.
        tail_from_ = gap_from_;
        break;
      }
      if (tag.local() != "row" || tag.prefix() != prefix_)
        return *error = "the sheet data holds an element other than rows", false;
      std::size_t end = tag.whole.end;
      if (tag.kind == Tag::kStart) {
        // Rows do not nest, and their texts hold no markup: the row ends at
        // the first end tag of its name, unless a comment or a CDATA
        // section comes first, where the row is read markup by markup.
        const std::size_t close = xml.find(row_end_, tag.whole.end);
        // Where no end tag has come yet, the rest of the buffer is searched, since a comment begun
        // there may hold text that looks like the row's end.
        const std::string_view inside =
            xml.substr(tag.whole.end, close == std::string_view::npos ? std::string_view::npos : close - tag.whole.end);
        if (inside.find("<!") != std::string_view::npos) {
          const std::size_t slow = slow_row_end(xml, tag.whole.end, last, error);
          if (slow == kNone) return false;
          // 0 cannot be a real end, as a row's end lies past its start tag. pos_ has not moved, so
          // the row is read again from its start.
          if (slow == 0) return true;  // more to come
          end = slow;
        } else if (close == std::string_view::npos) {
          return last ? (*error = "a row has no end", false) : true;
        } else {
          end = close + row_end_.size();
        }
      }
      const std::string_view element = xml.substr(lt, end - lt);
      XmlRow row;
      if (!read_row_tag(element, next_row_, &row, error)) return false;
      // next_row_ is one past the last row's number. After row 5, a row without `r` becomes 6,
      // another 5 is refused, and an 8 is taken, with 6 and 7 simply absent.
      if (row.number < next_row_) return *error = "the sheet's rows are not in order", false;
      next_row_ = row.number + 1;
      // Both texts are views into the buffer, to be copied if wanted after the call. The offsets
      // in `row` count from the start of `element`, not of the part.
      events_.row(row, element, xml.substr(gap_from_, lt - gap_from_));
      pos_ = gap_from_ = end;
    }
    // The tail is gathered in the buffer until the part ends and then read in one go, so its size
    // is held in memory whole.
    if (phase_ == Phase::kTail && last) {
      SheetTail tail;
      const std::string_view rest = xml.substr(tail_from_);
      if (!read_tail(rest, &tail, error)) return false;
      events_.tail(rest, tail);
      phase_ = Phase::kDone;
    }
    if (last && phase_ != Phase::kDone) return *error = "the sheet's XML has no end", false;
    return true;
  }

  // Where a row that holds comments or CDATA sections ends: markup by
  // markup. 0 when the buffer ends first; kNone on an error.
  std::size_t slow_row_end(std::string_view xml, std::size_t from, bool last, std::string* error) {
    // Starts inside the row, hence at depth 1. read_tag takes a comment or a CDATA section as one
    // item, so an end tag written inside one is not counted.
    Tag tag;
    int depth = 1;
    std::size_t at = from;
    for (;;) {
      const std::size_t lt = xml.find('<', at);
      if (lt == std::string_view::npos) break;
      const Read read = read_tag(xml, lt, &tag);
      if (read == Read::kIncomplete) break;
      if (read == Read::kBroken) return *error = "a row is not followed", kNone;
      at = tag.whole.end;
      if (tag.kind == Tag::kStart) ++depth;
      if (tag.kind == Tag::kEnd && --depth == 0) return at;
    }
    if (last) return *error = "a row has no end", kNone;
    return 0;
  }

  SheetEvents& events_;
  std::string buffer_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  Phase phase_ = Phase::kHead;
  std::size_t tail_from_ = 0;
  std::size_t gap_from_ = 0;     // where what comes before the next row begins
  std::size_t waiting_for_ = 0;  // the unread bytes to gather before reading again
  std::string prefix_, row_end_;
  std::uint32_t next_row_ = 1;
};

// Streams a part's inflated bytes to `take(bytes, last)`: the fast
// inflater, and where it declines, libzip's, once `restart()` has undone
// the first reading.
template <typename Take, typename Restart>
bool stream_part(const xlsx::Archive& archive, const std::string& part, const xlsx::Limits& limits, Take&& take,
                 Restart&& restart, std::string* error) {
  // kDeclined alone goes on to the second inflater; success and failure both return from within
  // the loop. An error from `take` is therefore not tried again.
  for (const xlsx::Inflater inflater : {xlsx::Inflater::kFast, xlsx::Inflater::kLibzip}) {
    // Called before the first reading too: the callers' streamers sit in optionals that are empty
    // until this makes them.
    restart();
    std::string failure;
    const xlsx::Archive::Read read = archive.read(
        part, limits.max_part_bytes, limits.ratio_floor_bytes, limits.max_ratio,
        [&](const xlsx::Piece& piece) {
          return take(std::string_view(piece.data, piece.size), false, &failure) ? xlsx::Take::kMore
                                                                                 : xlsx::Take::kStop;
        },
        inflater, error);
    // Tested before `read`, so that the reason `take` gave for stopping is the one reported,
    // whatever the archive makes of the stop.
    if (!failure.empty()) return *error = part + ": " + failure, false;
    if (read == xlsx::Archive::Read::kFailed) return false;
    if (read == xlsx::Archive::Read::kDeclined) continue;
    // An empty last piece tells the taker that the part is over. It must then go through the bytes
    // it was still gathering, and can report an element left open.
    if (!take(std::string_view(), true, &failure)) return *error = part + ": " + failure, false;
    return true;
  }
  return *error = part + ": cannot be inflated", false;
}

// The shared strings, streamed: each `si` element found whole, the bytes
// before it dropped.
class StringsStreamer {
 public:
  // Calls `item(index, element)` for each string, `root(tag)` for the
  // root's start tag.
  template <typename Root, typename Item>
  bool take(std::string_view bytes, bool last, Root&& root, Item&& item, std::string* error) {
    buffer_.append(bytes);
    // A tag cut by a piece's end is read again only once the unread bytes
    // have doubled (as a sheet's rows are).
    if (!last && buffer_.size() - pos_ < waiting_for_) return true;
    const std::string_view xml = buffer_;
    Tag tag;
    for (;;) {
      const std::size_t lt = xml.find('<', pos_);
      if (lt == std::string_view::npos) break;
      const Read read = read_tag(xml, lt, &tag);
      if (read == Read::kIncomplete) break;
      if (read == Read::kBroken) return *error = "the shared strings are not followed", false;
      pos_ = tag.whole.end;
      if (tag.kind == Tag::kOther) continue;
      if (tag.kind == Tag::kEnd) {
        // Depth is lowered below, so 2 is still the string's own level, and end tags inside the
        // string do not match. The index is the number of strings before it, self-closing ones
        // included, which is how cells name shared strings.
        if (depth_ == 2 && open_ != kNone) {
          item(count_++, xml.substr(open_, tag.whole.end - open_));
          open_ = kNone;
        }
        --depth_;
        continue;
      }
      // Depth is raised at the foot of the loop, so 0 here means the root's own tag.
      if (depth_ == 0) {
        if (tag.local() != "sst") return *error = "the part is not a shared-string table", false;
        prefix_ = std::string(tag.prefix());
        root(xml.substr(0, tag.whole.end), tag.kind == Tag::kEmpty);
      }
      if (depth_ == 1 && tag.local() == "si") {
        if (tag.kind == Tag::kEmpty)
          item(count_++, xml.substr(tag.whole.begin, tag.whole.end - tag.whole.begin));
        else
          open_ = tag.whole.begin;
      }
      if (tag.kind == Tag::kStart) ++depth_;
    }
    if (last && (depth_ != 0 || open_ != kNone)) return *error = "the shared strings have no end", false;
    waiting_for_ = 2 * (buffer_.size() - pos_);
    // What is handed on is dropped, but for a string not yet whole and
    // what the caller holds.
    std::size_t keep = open_ != kNone ? open_ : pos_;
    // hold_ counts from the part's start and `keep` from the buffer's, hence the difference: with
    // a hold at 3,000,000 and 2,500,000 bytes dropped, `keep` may not pass 500,000.
    if (hold_ != kNone) keep = std::min(keep, hold_ - dropped_);
    if (keep > (std::size_t{1} << 20)) {
      buffer_.erase(0, keep);
      pos_ -= keep;
      if (open_ != kNone) open_ = 0;
      dropped_ += keep;
    }
    return true;
  }
  std::size_t count() const { return count_; }
  const std::string& prefix() const { return prefix_; }
  // Keeps the bytes from `offset` of the part (not yet handed on) in the buffer.
  void hold(std::size_t offset) { hold_ = offset; }
  // Bytes of the part before the buffer, and the buffer.
  std::size_t dropped() const { return dropped_; }
  const std::string& buffer() const { return buffer_; }

 private:
  std::string buffer_;
  std::size_t pos_ = 0, open_ = kNone, count_ = 0, dropped_ = 0, hold_ = kNone, waiting_for_ = 0;
  int depth_ = 0;
  std::string prefix_;
};

}  // namespace

bool pick_shared_strings(const xlsx::Archive& archive, const std::string& part, const xlsx::Limits& limits,
                         const std::set<std::uint32_t>& wanted, std::map<std::uint32_t, std::string>* items,
                         std::size_t* count, std::string* prefix, std::string* error) {
  std::optional<StringsStreamer> strings;
  const bool read = stream_part(
      archive, part, limits,
      [&](std::string_view bytes, bool last, std::string* failure) {
        return strings->take(
            bytes, last, [](std::string_view, bool) {},
            [&](std::size_t index, std::string_view element) {
              // The element is copied with its markup, as the view ends with this call. A wanted
              // index past the last string gets no item and raises no error.
              if (index <= UINT32_MAX && wanted.count(static_cast<std::uint32_t>(index)))
                (*items)[static_cast<std::uint32_t>(index)] = std::string(element);
            },
            failure);
      },
      [&] {
        strings.emplace();
        // Strings picked in a reading that was given up must go, as the next reading counts from 0
        // again.
        items->clear();
      },
      error);
  // On failure `count` and `prefix` are left alone, while `items` may hold some strings.
  if (!read) return false;
  *count = strings->count();
  *prefix = strings->prefix();
  return true;
}

bool add_shared_strings(const xlsx::Archive& archive, const std::string& part, const xlsx::Limits& limits,
                        const std::vector<std::string>& added, std::size_t total,
                        const std::function<void(std::string_view)>& emit, const std::function<void()>& reset,
                        std::string* error) {
  // The root's start tag with its counts made anew, then the part as it is
  // up to the root's end tag, before which the new strings go. The bytes
  // after the last string are held back until the part ends.
  std::optional<StringsStreamer> strings;
  std::size_t sent = 0;  // bytes of the part handed to `emit`
  bool empty_root = false;
  std::string root_name;
  // `sent` and `upto` are offsets in the part, while the buffer lacks its first dropped() bytes.
  // With 4,000 dropped, 5,000 sent and `upto` at 5,600, 600 bytes go out from buffer offset 1,000.
  // An `upto` not past `sent` sends nothing.
  auto send_to = [&](std::size_t upto) {
    const std::string& buffer = strings->buffer();
    const std::size_t from = sent - strings->dropped();
    if (upto > sent) emit(std::string_view(buffer).substr(from, upto - sent));
    sent = std::max(sent, upto);
  };
  return stream_part(
      archive, part, limits,
      [&](std::string_view bytes, bool last, std::string* failure) {
        std::size_t last_item_end = sent;
        // Must come before take(), which drops bytes it has gone through; without the hold, some
        // could go before they were emitted.
        strings->hold(sent);
        const bool ok = strings->take(
            bytes, last,
            [&](std::string_view before_and_root, bool empty) {
              Tag tag;
              // The last '<' is the root's own, as XML allows none inside an attribute's value.
              // What stands before it, such as the XML declaration, is emitted as it is.
              const std::size_t lt = before_and_root.rfind('<');
              if (read_tag(before_and_root, lt, &tag) != Read::kRead) return;
              empty_root = empty;
              root_name = std::string(tag.name);
              std::string start = "<" + root_name;
              for (const Attribute& a : tag.attributes) {
                // Both counts become `total`; one that the tag does not have is not added.
                const bool counts = a.name == "count" || a.name == "uniqueCount";
                start += " " + std::string(a.name) + "=\"" +
                         (counts ? std::to_string(total) : std::string(a.value.of(before_and_root))) + "\"";
              }
              emit(before_and_root.substr(0, lt));
              emit(start + ">");
              sent = before_and_root.size();
              // A self-closing root has just been emitted as a start tag, so the new strings and
              // an end tag are due at once. What remains of the part then follows unchanged.
              if (empty_root) {
                for (const std::string& item : added) emit(item);
                emit("</" + root_name + ">");
              }
            },
            [&](std::size_t, std::string_view element) {
              // The string's end, as an offset in the part.
              const std::size_t end_in_buffer =
                  static_cast<std::size_t>(element.data() - strings->buffer().data()) + element.size();
              // Worked out while the view still points into the buffer. take() drops bytes only
              // after handing on its strings, so the sum is a true offset in the part.
              last_item_end = strings->dropped() + end_in_buffer;
            },
            failure);
        if (!ok) return false;
        // The root's tag is not whole yet: nothing has been emitted, and `sent` is still 0.
        if (root_name.empty()) return true;
        // Goes up to the end of the last whole string, with whatever lies between strings. The
        // bytes after it stay held, since the root's end tag may be among them.
        if (!empty_root) send_to(last_item_end);
        strings->hold(sent);
        if (last) {
          const std::string& buffer = strings->buffer();
          const std::string_view rest = std::string_view(buffer).substr(sent - strings->dropped());
          if (empty_root) {
            emit(rest);
            return true;
          }
          const std::string close = "</" + root_name + ">";
          // Looked for before any of `rest` is emitted, so that the new strings can go in just
          // ahead of it.
          const std::size_t at = rest.rfind(close);
          if (at == std::string_view::npos) return *failure = "the shared strings have no end", false;
          emit(rest.substr(0, at));
          for (const std::string& item : added) emit(item);
          emit(rest.substr(at));
        }
        return true;
      },
      [&] {
        strings.emplace();
        sent = 0;
        // empty_root needs no reset: it is set together with root_name and is not read while that
        // is empty.
        root_name.clear();
        // The receiver has to discard what it was given, as the part is emitted again from its
        // first byte.
        reset();
      },
      error);
}

bool stream_sheet(const xlsx::Archive& archive, const std::string& part, const xlsx::Limits& limits,
                  SheetEvents& events, std::string* error) {
  std::optional<Streamer> streamer;
  return stream_part(
      archive, part, limits,
      [&](std::string_view bytes, bool last, std::string* failure) { return streamer->take(bytes, last, failure); },
      [&] {
        // The events give up what an abandoned reading told them, and the new streamer begins with
        // an empty buffer and expects row 1, so the head and rows are handed on afresh.
        events.restart();
        streamer.emplace(events);
      },
      error);
}

}  // namespace agc::merge
