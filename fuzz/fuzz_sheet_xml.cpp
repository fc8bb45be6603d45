// Fuzz target: the XML of one worksheet part (and, after a NUL byte, the
// content of a shared-string table), wrapped into a fixed one-sheet package in
// memory and opened by the workbook reader. Zip-level mutations rarely get
// past the container; this puts every mutation into the sheet's XML.
// The package is opened twice: by the fast path (ISA-L and the scanner) and
// by the reference (libzip and expat); both must give the same workbook or
// the same error; and read once more into a sink that takes shared strings
// by index, which must receive the rows of the first. Inputs of odd length
// have their parts deflated, even ones stored.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/walk.h"
#include "tests/package.h"
#include "xlsx/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nul = input.find('\0');
  const std::string_view shared =
      nul != input.npos ? input.substr(nul + 1) : "<si><t>a</t></si><si><r><t>b</t></r><r><t>c</t></r></si>";
  agc::testing::Package package = agc::testing::Package::with_sheet("", "", std::string(shared));
  package.set("xl/worksheets/sheet1.xml", std::string(input.substr(0, nul)));
  const bool deflate = size % 2 == 1;
  const std::string zip = package.bytes([&](const std::string&) { return !deflate; });
  const auto bytes = std::as_bytes(std::span(zip.data(), zip.size()));
  xlsx::OpenResult fast = xlsx::open_workbook(bytes, {}, xlsx::Parsing::kFast);
  agc::fuzz::walk(fast);
  xlsx::OpenResult reference = xlsx::open_workbook(bytes, {}, xlsx::Parsing::kReference);
  const std::string a = agc::fuzz::dump(fast), b = agc::fuzz::dump(reference);
  if (a != b) {
    std::fprintf(stderr, "fast path and reference differ\n--- fast\n%s--- reference\n%s", a.c_str(), b.c_str());
    std::abort();
  }
  // Read again into a sink that takes shared strings by index: the same
  // error, or the first worksheet's rows.
  agc::fuzz::ByIndexRows by_index;
  const xlsx::ReadResult streamed = xlsx::read_workbook(bytes, by_index, {}, xlsx::Parsing::kFast);
  const std::string c =
      fast.ok()
          ? (fast.workbook->worksheets.empty() ? std::string() : agc::fuzz::dump_rows(fast.workbook->worksheets[0]))
          : "error: " + fast.error;
  const std::string d =
      streamed.ok() ? (streamed.worksheets == 0 ? std::string() : by_index.rows) : "error: " + streamed.error;
  if (c != d) {
    std::fprintf(stderr, "rows by index differ\n--- model\n%s\n--- by index\n%s\n", c.c_str(), d.c_str());
    std::abort();
  }
  return 0;
}
