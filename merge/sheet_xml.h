// A worksheet part's XML as bytes, and where its rows and cells are: what
// the merge copies from and writes into. The XML has been read whole by the
// workbook reader already (it is well-formed); this only finds byte ranges,
// and gives up (false, with a sentence) on anything it does not follow, so
// that a merge never writes what it has not understood.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace agc::merge {

inline constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A range of bytes, [begin, end).
struct Span {
  std::size_t begin = kNone, end = kNone;
  bool found() const { return begin != kNone; }
  std::string_view of(std::string_view text) const { return text.substr(begin, end - begin); }
};

// A `row` element of the sheet data.
struct XmlRow {
  std::uint32_t number;  // its row number, stated (r) or following the row before
  Span element;          // the whole element
  Span start_tag;        // "<row ...>" or "<row .../>"
  Span r;                // the r attribute's value, where stated
};

// A range of cells an element after the sheet data refers to (a merged
// range, a hyperlink, a validation's or a conditional format's range).
struct CellRange {
  std::string_view what;  // "merged cells", ...
  std::uint32_t first_row, last_row;
};

struct SheetXml {
  std::string xml;
  std::string prefix;   // of the SpreadsheetML elements ("x:"), as the sheet data's element has it
  Span data;            // what the sheet data element holds, between its tags
  bool data_empty_element = false;  // "<sheetData/>": `data` is where its content goes, the element rewritten
  Span data_element;                // the sheet data element whole
  Span dimension_ref;               // the dimension's ref value, where stated
  std::vector<XmlRow> rows;         // in the order stored
  std::vector<CellRange> ranges;    // the cell ranges after the sheet data
  // Elements after the sheet data whose objects are anchored to cells that
  // this part does not name (drawings, comments, tables).
  std::vector<std::string> anchored;
};

// Finds the rows of `sheet->xml`; false with `*error` where the XML is
// shaped in a way this does not follow.
bool index_sheet(SheetXml* sheet, std::string* error);

// A `c` element of a row.
struct XmlCell {
  std::uint32_t column;  // A = 0, stated (r) or following the cell before
  Span element;
  Span start_tag;
  Span r, s, t;     // attribute values, where stated
  bool formula;     // it holds an `f` element
  bool empty_element;  // "<c .../>"
};

// The cells of a row element `row` (its bytes whole); false where it is
// shaped in a way this does not follow.
bool cells_of(std::string_view row, std::vector<XmlCell>* cells, std::string* error);

// The attributes of a start tag, names as written and values as stored.
std::vector<std::pair<std::string_view, std::string_view>> row_attributes(std::string_view tag);

// A shared-string part: how many strings it holds.
bool count_shared_strings(std::string_view sst, std::size_t* count, std::string* error);
// Appends `texts` to the shared-string part `*sst`, its counts made to match.
bool add_shared_strings(std::string* sst, const std::vector<std::string>& texts, std::string* error);

// A cell reference "B7": its column (A = 0) and row number; false for
// anything else.
bool cell_ref(std::string_view ref, std::uint32_t* column, std::uint32_t* row);

// Text and attribute values as XML writes them (&, <, >, ", and the
// characters XML 1.0 cannot hold but as escapes are not expected: cell
// texts come from a reader that took them from XML).
void append_escaped(std::string& out, std::string_view text);

}  // namespace agc::merge
