// Fuzz target: the XML of one worksheet part (and, after a NUL byte, the
// content of a shared-string table), wrapped into a fixed one-sheet package in
// memory and opened by the workbook reader. Zip-level mutations rarely get
// past the container; this puts every mutation into the sheet's XML.
// The package is opened twice: by the fast path (ISA-L and the scanner) and
// by the reference (libzip and expat); both must give the same workbook or
// the same error. Inputs of odd length have their parts deflated, even ones
// stored.
#include <zip.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/walk.h"
#include "xlsx/workbook.h"

namespace {

constexpr const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/></Types>)";
constexpr const char* kPackageRels =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
constexpr const char* kWorkbook =
    R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)";
constexpr const char* kWorkbookRels =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)";

// The package's zip bytes, entries deflated or stored.
std::vector<std::byte> package(std::string_view sheet, std::string_view shared, bool deflate) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!out) std::abort();
  zip_source_keep(out);
  zip_t* zip = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  if (!zip) std::abort();
  auto add = [&](const char* name, std::string_view bytes) {
    zip_source_t* src = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    zip_int64_t index = src ? zip_file_add(zip, name, src, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0 ||
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0)
      std::abort();
  };
  add("[Content_Types].xml", kContentTypes);
  add("_rels/.rels", kPackageRels);
  add("xl/workbook.xml", kWorkbook);
  add("xl/_rels/workbook.xml.rels", kWorkbookRels);
  add("xl/worksheets/sheet1.xml", sheet);
  add("xl/sharedStrings.xml", shared);
  if (zip_close(zip) != 0) std::abort();

  std::vector<std::byte> bytes;
  zip_stat_t st;
  if (zip_source_stat(out, &st) != 0 || zip_source_open(out) != 0) std::abort();
  bytes.resize(st.size);
  if (zip_source_read(out, bytes.data(), bytes.size()) != static_cast<zip_int64_t>(bytes.size())) std::abort();
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&err);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nul = input.find('\0');
  std::string_view sheet = input.substr(0, nul);
  std::string shared = R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
  if (nul != input.npos) shared += input.substr(nul + 1);
  else shared += "<si><t>a</t></si><si><r><t>b</t></r><r><t>c</t></r></si>";
  shared += "</sst>";
  std::vector<std::byte> bytes = package(sheet, shared, size % 2 == 1);
  xlsx::OpenResult fast = xlsx::open_workbook(std::span<const std::byte>(bytes), {}, xlsx::Parsing::kFast);
  agc::fuzz::walk(fast);
  xlsx::OpenResult reference = xlsx::open_workbook(std::span<const std::byte>(bytes), {}, xlsx::Parsing::kReference);
  const std::string a = agc::fuzz::dump(fast), b = agc::fuzz::dump(reference);
  if (a != b) {
    std::fprintf(stderr, "fast path and reference differ\n--- fast\n%s--- reference\n%s", a.c_str(), b.c_str());
    std::abort();
  }
  return 0;
}
