// A worksheet part's XML as the merge copies it: markup read as bytes, a
// row's cells found in its element, and the part streamed a row at a time.
// The XML has been read whole by the workbook reader already (it is
// well-formed); this only finds byte ranges, and gives up (false, with a
// sentence) on anything it does not follow, so that a merge never writes
// what it has not understood.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xlsx {
class Archive;
struct Limits;
}  // namespace xlsx

namespace agc::merge {

inline constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A range of bytes, [begin, end).
struct Span {
  std::size_t begin = kNone, end = kNone;
  bool found() const { return begin != kNone; }
  std::string_view of(std::string_view text) const { return text.substr(begin, end - begin); }
};

// A `c` element of a row.
struct XmlCell {
  std::uint32_t column;  // A = 0, stated (r) or following the cell before
  Span element;
  Span start_tag;
  Span r, s, t;        // attribute values, where stated
  Span inner;          // what the element holds, between its tags (empty for "<c .../>")
  bool formula;        // it holds an `f` element
  bool empty_element;  // "<c .../>"
};

// The cells of a row element `row` (its bytes whole); false where it is
// shaped in a way this does not follow.
bool cells_of(std::string_view row, std::vector<XmlCell>* cells, std::string* error);

// The attributes of a start tag, names as written and values as stored.
std::vector<std::pair<std::string_view, std::string_view>> tag_attributes(std::string_view tag);

// Streams the shared-string part `part`: counts its `si` elements (its
// strings), tells the prefix its elements are written with, and copies
// those whose indices `wanted` holds, each whole, into `*items`.
bool pick_shared_strings(const xlsx::Archive& archive, const std::string& part, const xlsx::Limits& limits,
                         const std::set<std::uint32_t>& wanted, std::map<std::uint32_t, std::string>* items,
                         std::size_t* count, std::string* prefix, std::string* error);
// Streams the shared-string part `part` to `emit` with `added` (whole `si`
// elements) after its strings and its counts made `total`; `reset` undoes
// what was emitted where the part is read again from its first byte.
bool add_shared_strings(const xlsx::Archive& archive, const std::string& part, const xlsx::Limits& limits,
                        const std::vector<std::string>& added, std::size_t total,
                        const std::function<void(std::string_view)>& emit, const std::function<void()>& reset,
                        std::string* error);

// A cell reference "B7": its column (A = 0) and row number; false for
// anything else.
bool cell_ref(std::string_view ref, std::uint32_t* column, std::uint32_t* row);

// Text and attribute values as XML writes them.
void append_escaped(std::string& out, std::string_view text);

// What comes before a sheet's rows, as the merge needs it.
struct SheetHead {
  std::string prefix;               // of the SpreadsheetML elements ("x:"), as the sheet data's element has it
  Span dimension_ref;               // the dimension's ref value, where stated
  bool data_empty_element = false;  // "<sheetData/>": the sheet stores no row
  Span data_start;                  // the sheet data's start tag
  std::map<std::uint32_t, std::string> column_styles;  // by column (A = 0): the style <cols> gives it
};

// A range of rows an element after the sheet data refers to (a merged
// range, a hyperlink, a validation's or a conditional format's range).
struct RowRange {
  std::string_view what;  // "merged cells", ...
  std::uint32_t first_row, last_row;
};

// What comes after a sheet's rows, as the merge needs it.
struct SheetTail {
  std::vector<RowRange> ranges;
  // Elements whose objects are anchored to cells that this part does not
  // name (drawings, comments, tables, controls).
  std::vector<std::string> anchored;
};

// A `row` element of the sheet data.
struct XmlRow {
  std::uint32_t number;  // its row number, stated (r) or following the row before
  Span start_tag;        // within the element's bytes
  Span r;                // the r attribute's value, within the element's bytes, where stated
  bool empty_element;    // "<row .../>"
};

// What a sheet streamed hands on, in its order.
class SheetEvents {
 public:
  virtual ~SheetEvents() = default;
  // The part is read again from its first byte: forget everything so far.
  virtual void restart() = 0;
  // Everything before the first row, the sheet data's start tag included.
  virtual void head(std::string_view xml, const SheetHead& head) = 0;
  // A row element, whole, and what comes before it after the row before
  // (or the sheet data's start tag): blanks, now and then a comment. Views
  // valid during the call only.
  virtual void row(const XmlRow& row, std::string_view element, std::string_view before) = 0;
  // Everything after the last row, the sheet data's end tag included (all of
  // the rest after "<sheetData/>").
  virtual void tail(std::string_view xml, const SheetTail& tail) = 0;
};

// Streams the worksheet `part` of `archive` to `events`, inflated a piece at
// a time (held no longer than it takes to hand its rows on); false with
// `*error` where the part does not inflate or its XML is not followed.
bool stream_sheet(const xlsx::Archive& archive, const std::string& part, const xlsx::Limits& limits,
                  SheetEvents& events, std::string* error);

// The parts of a row element for a stream that has it whole (tests, the
// theirs side): its number and tags.
bool read_row_tag(std::string_view element, std::uint32_t implied, XmlRow* row, std::string* error);

}  // namespace agc::merge
