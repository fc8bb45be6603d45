// Fuzz target: a fast path that gives up anywhere. The first two bytes of the
// input (little-endian) are where the fast path declines each part; the rest
// is a worksheet part (and, after a NUL byte, the content of a shared-string
// table), as in fuzz_sheet_xml. Read the fast way, the part is scanned up to
// that byte, its rows handed on, then read again by the reference, so every
// decline after rows were handed on is tried. What the reader gives, and what
// the conversion of table DB_Task writes and prints, must be what the
// reference alone gives: a decline leaves no trace.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "converter/catalogue.h"
#include "converter/row_pipe.h"
#include "converter/schemas.h"
#include "converter/table_conversion.h"
#include "fuzz/walk.h"
#include "tests/memory_files.h"
#include "tests/package.h"
#include "xlsx/seams.h"
#include "xlsx/workbook.h"

namespace {

struct Converted {
  bool read;
  std::string error;
  agc::Ending ending = agc::Ending::kFault;
  std::vector<std::string> lines;
  std::map<std::string, std::string> files;
  bool operator==(const Converted&) const = default;
};

Converted convert(std::span<const std::byte> bytes, xlsx::Parsing parsing) {
  agc::testing::MemoryFiles files;
  agc::TableConversion conversion(*agc::find_entry("DB_Task"), "book.xlsx", "out.dat", files);
  Converted c;
  xlsx::ReadResult read;  // keeps the shared strings until the pipe has ended
  {
    agc::RowPipe pipe(conversion);
    read = xlsx::read_workbook(bytes, pipe, {}, parsing);
    c.read = read.ok();
    c.error = read.error;
    if (!read.ok() || read.worksheets == 0) return c;
  }
  agc::HeldLines console;
  agc::ConversionResult result = conversion.complete();
  c.ending = result.ending;
  (void)agc::print_result(result, console);
  c.lines = console.lines;
  // A fault's trace tells where it was raised, which may differ.
  for (std::string& line : c.lines)
    if (line.starts_with("stack--->")) line = "stack--->";
  c.files = files.files;
  return c;
}

void differ(const char* what, const std::string& fast, const std::string& reference) {
  std::fprintf(stderr, "%s differ\n--- fast\n%s\n--- reference\n%s\n", what, fast.c_str(), reference.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = (agc::register_schemas(), true);
  (void)registered;
  if (size < 2) return 0;
  const std::uint64_t decline_at = data[0] | (std::uint64_t{data[1]} << 8);
  std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t nul = input.find('\0');
  const std::string_view shared =
      nul != input.npos ? input.substr(nul + 1) : "<si><t>1,2;x,3</t></si><si><r><t>7|</t></r><r><t>8</t></r></si>";
  agc::testing::Package package = agc::testing::Package::with_sheet("", "", std::string(shared));
  package.set("xl/worksheets/sheet1.xml", std::string(input.substr(0, nul)));
  const bool deflate = size % 2 == 1;
  const std::string zip = package.bytes([&](const std::string&) { return !deflate; });
  const auto bytes = std::as_bytes(std::span(zip.data(), zip.size()));

  xlsx::seams::fast_path_declines_at = decline_at;
  const xlsx::OpenResult fast = xlsx::open_workbook(bytes, {}, xlsx::Parsing::kFast);
  const Converted fast_conversion = convert(bytes, xlsx::Parsing::kFast);
  xlsx::seams::fast_path_declines_at = UINT64_MAX;
  agc::fuzz::walk(fast);
  const xlsx::OpenResult reference = xlsx::open_workbook(bytes, {}, xlsx::Parsing::kReference);
  const Converted reference_conversion = convert(bytes, xlsx::Parsing::kReference);

  const std::string a = agc::fuzz::dump(fast), b = agc::fuzz::dump(reference);
  if (a != b) differ("the workbooks", a, b);
  if (!(fast_conversion == reference_conversion)) {
    auto show = [](const Converted& c) {
      std::string s = c.read ? "read" : "not read: " + c.error;
      s += "\nending " + std::to_string(static_cast<int>(c.ending));
      for (const std::string& line : c.lines) s += "\nline: " + line;
      for (const auto& [path, bytes] : c.files) s += "\nfile " + path + ": " + std::to_string(bytes.size()) + " bytes";
      return s;
    };
    differ("the conversions", show(fast_conversion), show(reference_conversion));
  }
  return 0;
}
