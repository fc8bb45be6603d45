// Fuzz target: the conversion's direct encoding against libprotobuf. The
// first input byte picks the table; the rest are its data rows, separated by
// 0x1E, each of cells separated by 0x1F (an empty cell stores no text).
// The rows go through TableConversion, and through the reference of
// tests/oracle.h (messages built by reflection, libprotobuf's serializer,
// the rendering by reflection): console lines, record file and rendering
// must be the same bytes, but for a text that is not valid UTF-8, where the
// record file must be refused.
#include <google/protobuf/descriptor.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "converter/catalogue.h"
#include "converter/schemas.h"
#include "converter/table_conversion.h"
#include "output/utf8.h"
#include "tests/memory_files.h"
#include "tests/oracle.h"

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Every text of the list valid UTF-8, as the record file needs.
bool texts_valid(const Message& list) {
  const auto& refl = *list.GetReflection();
  const FieldDescriptor* arr = list.GetDescriptor()->FindFieldByNumber(1);
  for (int i = 0; i < refl.FieldSize(list, arr); ++i) {
    const Message& row = refl.GetRepeatedMessage(list, arr, i);
    std::vector<const FieldDescriptor*> fields;
    row.GetReflection()->ListFields(row, &fields);
    for (const FieldDescriptor* f : fields) {
      if (f->cpp_type() != FieldDescriptor::CPPTYPE_STRING) continue;
      if (f->is_repeated()) {
        for (int k = 0; k < row.GetReflection()->FieldSize(row, f); ++k)
          if (!agc::utf8::is_valid(row.GetReflection()->GetRepeatedString(row, f, k))) return false;
      } else if (!agc::utf8::is_valid(row.GetReflection()->GetString(row, f))) {
        return false;
      }
    }
  }
  return true;
}

[[noreturn]] void differ(const char* what, const std::string& got, const std::string& want) {
  std::fprintf(stderr, "%s differs\n--- conversion (%zu bytes)\n%s\n--- reference (%zu bytes)\n%s\n", what, got.size(),
               got.c_str(), want.size(), want.c_str());
  std::abort();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = (agc::register_schemas(), true);
  (void)registered;
  if (size == 0) return 0;
  const auto tables = agc::catalogue();
  const agc::CatalogueEntry& entry = tables[data[0] % tables.size()];

  // Rows of texts; the data rows end at the first row without cells.
  std::vector<agc::oracle::Row> rows;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  while (!input.empty() || rows.empty()) {
    const std::size_t end = input.find('\x1e');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    agc::oracle::Row row;
    if (!line.empty()) {
      for (;;) {
        const std::size_t sep = line.find('\x1f');
        const std::string_view text = line.substr(0, sep);
        if (!text.empty()) row.cells.emplace_back(row.cell_count, std::string(text));
        ++row.cell_count;
        if (sep == std::string_view::npos) break;
        line.remove_prefix(sep + 1);
      }
    }
    rows.push_back(std::move(row));
    if (input.empty()) break;
  }

  agc::testing::MemoryFiles files;
  agc::TableConversion conversion(entry, "book.xlsx", "out.dat", files);
  std::vector<agc::oracle::Row> data_rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<xlsx::CellText> cells;
    for (const auto& [position, text] : rows[i].cells) cells.push_back({text, position, false});
    conversion.row({static_cast<std::uint32_t>(2 + i), rows[i].cell_count, cells});
    if (rows[i].cell_count == 0) break;
    data_rows.push_back(rows[i]);
  }
  conversion.finish({{}, static_cast<std::uint32_t>(2 + rows.size()), false});
  agc::HeldLines lines;
  agc::ConversionResult result = conversion.complete();
  (void)agc::print_result(result, lines);

  agc::HeldLines reference_lines;
  const auto list = agc::oracle::build_list(entry, data_rows, reference_lines);
  const bool valid = texts_valid(*list);
  if (!valid) reference_lines.lines.push_back("(a record-file-not-written line)");
  if (!valid && lines.lines.size() == reference_lines.lines.size() &&
      lines.lines.back().starts_with("record file not written: a text is not valid UTF-8 in row "))
    lines.lines.back() = reference_lines.lines.back();
  if (lines.lines != reference_lines.lines) differ("console", joined(lines.lines), joined(reference_lines.lines));
  if (result.converted() != valid) differ("outcome", valid ? "failed" : "converted", "");
  if (files.files.count("out.dat") != (valid ? 1u : 0u)) differ("whether the record file is written", "", "");
  if (valid && files.files["out.dat"] != agc::oracle::serialize(*list))
    differ("record file", files.files["out.dat"], agc::oracle::serialize(*list));
  if (files.files["out.json"] != agc::oracle::render(*list))
    differ("rendering", files.files["out.json"], agc::oracle::render(*list));
  return 0;
}
