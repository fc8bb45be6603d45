// Opens an .xlsx workbook: finds its parts through the package relationships
// and reads every worksheet of the sheet list, in order, hidden ones included.
//
// Errors in the reader (xlsx/): a function that can fail returns false (or
// null) and sets `*error` to a sentence naming the part and the reason; the
// two entry points below hand it on in their result (OpenResult,
// ReadResult). An XML event handler that finds its input wrong calls fail(),
// which stops the parse. Nothing is thrown but std::bad_alloc, which the
// entry points turn into an error too, and what a sink throws (a table's
// conversion may fault), which goes to the caller.
//
// Fast path, else reference. Each worksheet and shared-string part is read
// by the fast path first: ISA-L's inflater and the scanner of xml_scan.h.
// Where it declines, the reference (libzip's reader and expat) reads the
// part again from its first byte, in one place (read_part, workbook.cpp).
// Both give the same events for every part, so rows, texts and errors never
// depend on which of the two read it. A decline has two sources:
//   - the inflater: a stream it cannot inflate, or whose CRC or size is not
//     what the zip states;
//   - the scanner: anything it does not fully handle (xml_scan.h).
// Either may come after rows have been handed on. What the declined attempt
// did is taken back before the reference starts:
//   - the whole-workbook bomb check counts nothing of it (Archive::read counts
//     only a part read whole);
//   - the memory budget is what it was before the attempt;
//   - the shared-string store is rewound to where the attempt began;
//   - the sink is told restart(), and must then be as it was before the
//     part's first row: its state rebuilt, not reset member by member
//     (SheetSink, worksheet.h).
// Threads: a large part is inflated on a second thread (archive.h), and a
// sink may hand rows to a thread of its own; what either throws reaches the
// caller of the entry points as if thrown on its thread (threads.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/text_store.h"
#include "xlsx/worksheet.h"

namespace xlsx {

struct Limits {
  // A part that declares or inflates to more than this is refused.
  std::uint64_t max_part_bytes = std::uint64_t{4} << 30;
  // A part that inflates past `ratio_floor_bytes` to more than `max_ratio`
  // times its stored size is a decompression bomb, not a worksheet.
  // (Real sheet XML deflates 5 to 30 times, long repeated texts up to 120
  // times; a bomb about a thousand times.)
  std::uint64_t ratio_floor_bytes = std::uint64_t{32} << 20;
  std::uint64_t max_ratio = 250;
  // What the worksheets and shared strings of one workbook may keep in memory.
  // With the records a conversion builds from them (limited apart), a
  // conversion stays under 1 GiB.
  std::size_t max_model_bytes = std::size_t{384} << 20;
};

// How worksheet and shared-string parts are read.
enum class Parsing {
  kFast,       // ISA-L and the scanner of xml_scan.h; where either declines, as kReference
  kReference,  // libzip's reader and expat
};

// A workbook's shared-string table: its texts, kept in `store`, by index.
struct SharedStrings {
  TextStore store;
  std::vector<std::string_view> texts;
};

// What reading a workbook with read_workbook tells.
struct ReadResult {
  std::string error;           // what failed, the part and the reason; empty when read whole
  std::size_t worksheets = 0;  // worksheets of the sheet list
  std::string first_sheet;     // the first worksheet's name, the one handed on
  // The shared strings, which the texts of shared-string cells handed on
  // (CellText::shared) point into and their indices refer to: they stay
  // valid while this is kept.
  std::unique_ptr<SharedStrings> shared_strings;
  bool ok() const { return error.empty(); }
};

// Reads the workbook at `path` whole, every worksheet of the sheet list in
// its order, and hands the rows of the first worksheet to `first` as they
// are read; the others are read only to know that they can be. The rows
// handed on count for nothing unless the result is ok(): a later part may
// still fail the workbook.
[[nodiscard]] ReadResult read_workbook(const std::string& path, SheetSink& first, const Limits& limits = {},
                                       Parsing parsing = Parsing::kFast);
// The same from the bytes of a package held in memory.
[[nodiscard]] ReadResult read_workbook(std::span<const std::byte> bytes, SheetSink& first, const Limits& limits = {},
                                       Parsing parsing = Parsing::kFast);

// A workbook read whole and kept in memory.
struct Workbook {
  // The worksheets of the sheet list, in its order; chartsheets, dialogsheets
  // and macrosheets are not worksheets and are left out.
  std::vector<Worksheet> worksheets;
  std::vector<std::string> names;  // sheet name of each worksheet
  SharedStrings shared_strings;    // owns the shared strings that cells point into
};

struct OpenResult {
  std::unique_ptr<Workbook> workbook;  // null on failure
  std::string error;                   // what failed: the part and the reason
  bool ok() const { return workbook != nullptr; }
};

[[nodiscard]] OpenResult open_workbook(const std::string& path, const Limits& limits = {},
                                       Parsing parsing = Parsing::kFast);
// The same from the bytes of a package held in memory.
[[nodiscard]] OpenResult open_workbook(std::span<const std::byte> bytes, const Limits& limits = {},
                                       Parsing parsing = Parsing::kFast);

// Where a package keeps what a tool that rewrites a table workbook needs:
// part names as the archive has them, found by the same relationships the
// reading follows.
struct PackageParts {
  std::string workbook;        // the workbook part ("xl/workbook.xml")
  std::string shared_strings;  // the shared-string part; empty when the workbook names none that exists
  std::string styles;          // the styles part; empty when none
  // The worksheets of the sheet list, in its order: each one's part and sheet name.
  std::vector<std::string> worksheets;
  std::vector<std::string> names;
};

class Archive;
// Finds the parts of the package `archive` (the package relationships, the
// workbook part, its relationships); false with `*error` as the reading
// would say it where one of them is wrong.
[[nodiscard]] bool locate_parts(const Archive& archive, const Limits& limits, PackageParts* parts, std::string* error);
// The inflated bytes of `part` whole, within the limits a worksheet has.
[[nodiscard]] bool read_whole_part(const Archive& archive, const std::string& part, const Limits& limits,
                                   std::string* bytes, std::string* error);

// Resolves a relationship target against the part that holds the relationship:
// relative to that part's folder, or from the package root when it begins
// with "/"; "." and ".." segments are folded and %XX escapes decoded.
std::string resolve_target(std::string_view source_part, std::string_view target);

}  // namespace xlsx
