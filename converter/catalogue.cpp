#include "converter/catalogue.h"

#include "converter/table_conversion.h"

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

#define AGC_TABLE(name, skipped)                                                         \
  Outcome AgcConvert##name(const std::string& fi, const std::string& fo, Context& ctx) { \
    return convert_table(kEntries[k##name], fi, fo, ctx);                                \
  }
#include "converter/catalogue.def"
#undef AGC_TABLE

std::span<const CatalogueEntry> catalogue() { return kEntries; }

const CatalogueEntry* find_entry(std::string_view record) {
  for (const CatalogueEntry& e : kEntries)
    if (e.record == record) return &e;
  return nullptr;
}

}  // namespace agc
