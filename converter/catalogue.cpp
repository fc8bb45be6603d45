/*
 * Expands the list in catalogue.def into table indexes, catalogue entries and one conversion
 * routine per table. Indexes and entries come from the same list in the same order, so k##name is
 * the position of that table's entry, and each routine hands its own entry to convert_table(). The
 * lookups scan the entries in order and return pointers into the static array, which stay valid.
 */
#include "converter/catalogue.h"

#include "converter/table_conversion.h"
#include "platform/platform.h"

namespace agc {
namespace {

// Each table's place in the catalogue.
enum TableIndex {
#define AGC_TABLE(name, skipped) k##name,
#include "converter/catalogue.def"
#undef AGC_TABLE
};

constexpr CatalogueEntry kEntries[] = {
#define AGC_TABLE(name, skipped) {#name, skipped, &AgcConvert##name},
#include "converter/catalogue.def"
#undef AGC_TABLE
};

}  // namespace

#define AGC_TABLE(name, skipped)                                                                       \
  ConversionResult AgcConvert##name(const std::string& fi, const std::string& fo, FileWriter& files) { \
    return convert_table(kEntries[k##name], fi, fo, files);                                            \
  }
#include "converter/catalogue.def"
#undef AGC_TABLE

std::span<const CatalogueEntry> catalogue() { return kEntries; }

const CatalogueEntry* find_entry(std::string_view record) {
  for (const CatalogueEntry& e : kEntries)
    if (e.record == record) return &e;
  return nullptr;
}

const CatalogueEntry* entry_of_file(std::string_view file_name, std::string_view suffix) {
  if (!platform::file_name_ends_with(file_name, suffix)) return nullptr;
  // With the suffix ".xlsx", "DB_Task.xlsx" leaves "DB_Task" to compare with the record names.
  file_name.remove_suffix(suffix.size());
  for (const CatalogueEntry& e : kEntries)
    if (platform::same_file_name(e.record, file_name)) return &e;
  return nullptr;
}

}  // namespace agc
