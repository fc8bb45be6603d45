// Fuzz target: a three-way merge of table DB_Task whose ours' worksheet part
// is the input up to its first NUL byte, and theirs' the rest (base's when
// there is none); the base is a small table of three rows. Whatever the
// parts hold, the merge ends (merged, with conflicts, or trouble with a
// sentence), and a workbook it makes loads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "converter/catalogue.h"
#include "converter/schemas.h"
#include "diff/records.h"
#include "merge/merge.h"
#include "platform/platform.h"
#include "tests/package.h"

namespace {

const char* const kBaseRows =
    R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Id</t></is></c><c r="D1" t="inlineStr"><is><t>ActivityType</t></is></c></row>)"
    R"(<row r="2"><c r="A2" t="inlineStr"><is><t>编号</t></is></c></row>)"
    R"(<row r="3"><c r="A3"><v>1</v></c><c r="D3"><v>5</v></c></row>)"
    R"(<row r="4"><c r="A4"><v>2</v></c><c r="D4"><v>6</v></c><c r="F4" t="inlineStr"><is><t>x</t></is></c></row>)"
    R"(<row r="5"><c r="A5"><v>3</v></c><c r="D5"><v>7</v></c></row>)";

std::string folder() {
  static const std::string dir = [] {
    const std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("agc-fuzz-merge-" + std::to_string(platform::process_id()));
    std::filesystem::create_directories(p);
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
  }();
  return dir;
}

void write(const std::string& name, const std::string& sheet) {
  agc::testing::Package package = agc::testing::Package::with_sheet("");
  package.set("xl/worksheets/sheet1.xml", sheet);
  package.write(std::filesystem::path(std::u8string(name.begin(), name.end())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = (agc::register_schemas(), true);
  (void)registered;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string base = agc::testing::Package::sheet_xml(kBaseRows);
  const std::string ours(input.substr(0, nul));
  const std::string theirs = nul == std::string_view::npos ? base : std::string(input.substr(nul + 1));
  const std::string dir = folder();
  write(dir + "/base.xlsx", base);
  write(dir + "/ours.xlsx", ours);
  write(dir + "/theirs.xlsx", theirs);
  const agc::CatalogueEntry& entry = *agc::find_entry("DB_Task");
  const agc::merge::TableMerge m =
      agc::merge::merge_workbooks(entry, dir + "/base.xlsx", dir + "/ours.xlsx", dir + "/theirs.xlsx", {});
  if (m.outcome == agc::merge::Outcome::kTrouble) {
    if (m.trouble.empty() || !m.bytes.empty()) std::abort();
    return 0;
  }
  if ((m.outcome == agc::merge::Outcome::kConflicts) == m.conflicts.empty()) std::abort();
  // A side unchanged hands the other back as it is (git's trivial merge),
  // whatever it holds; a workbook the merge made loads.
  if (m.taken == agc::merge::kBase && !agc::diff::load_bytes(entry, m.bytes, "merged").ok()) std::abort();
  return 0;
}
