#include "xlsx/workbook.h"

#include <unordered_map>
#include <unordered_set>

#include "xlsx/archive.h"
#include "xlsx/worksheet_builder.h"
#include "xlsx/xml.h"

namespace xlsx {
namespace {

// Package parts that describe the package (relationships, the workbook's
// sheet list) are small; more than this is not a workbook.
constexpr std::uint64_t kMaxPackagePartBytes = std::uint64_t{64} << 20;

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

struct Relationship {
  std::string type;
  std::string target;
  bool external = false;
};

class RelationshipsBuilder final : public xml::Handler {
 public:
  std::unordered_map<std::string, Relationship> by_id;
  std::vector<std::string> order;

  void start(const xml::Name& name, const xml::Attributes& attrs, int depth) override {
    if (depth == 1 && name.local != "Relationships") error = "the part is not a relationships part";
    if (depth != 2 || name.local != "Relationship") return;
    const char* id = attrs.get("Id");
    const char* type = attrs.get("Type");
    const char* target = attrs.get("Target");
    if (!id || !type || !target) return;
    const char* mode = attrs.get("TargetMode");
    if (by_id.emplace(id, Relationship{type, target, mode && std::string_view(mode) == "External"}).second)
      order.emplace_back(id);
  }
  void end(const xml::Name&, int) override {}
  void text(const char*, std::size_t) override {}
};

struct SheetEntry {
  std::string name;
  std::string rel_id;  // empty when the entry has none
};

class WorkbookPartBuilder final : public xml::Handler {
 public:
  std::vector<SheetEntry> sheets;

  void start(const xml::Name& name, const xml::Attributes& attrs, int depth) override {
    if (depth == 1) {
      // Only the SpreadsheetML namespaces, transitional or strict, make a
      // workbook; other documents and pre-release schemas are refused.
      if ((name.ns != xml::kMainNs && name.ns != xml::kMainNsStrict) || name.local != "workbook")
        error = "the part is not a SpreadsheetML workbook";
      return;
    }
    if (!xml::is_main_ns(name.ns)) return;
    if (depth == 2 && name.local == "sheets") in_sheets_ = true;
    if (!in_sheets_ || depth != 3 || name.local != "sheet") return;
    SheetEntry entry;
    if (const char* n = attrs.get("name")) entry.name = n;
    const char* id = attrs.get(xml::kRelNs, "id");
    if (!id) id = attrs.get(xml::kRelNsStrict, "id");
    if (id) entry.rel_id = id;
    sheets.push_back(std::move(entry));
  }
  void end(const xml::Name& name, int depth) override {
    if (depth == 2 && name.local == "sheets") in_sheets_ = false;
  }
  void text(const char*, std::size_t) override {}

 private:
  bool in_sheets_ = false;
};

// Reads and parses one part; throws the error text on failure.
struct OpenError {
  std::string text;
};

void parse_part(const Archive& archive, const std::string& part, std::uint64_t max_bytes, const Limits& limits,
                xml::Handler& handler) {
  xml::Parser parser(handler);
  std::string read_error = archive.read(part, max_bytes, limits.ratio_floor_bytes, limits.max_ratio,
                                        [&](const char* data, std::size_t size) { return parser.feed(data, size, false); });
  if (!parser.error().empty()) throw OpenError{part + ": " + parser.error()};
  if (!read_error.empty()) throw OpenError{read_error};
  if (!parser.feed("", 0, true)) throw OpenError{part + ": " + parser.error()};
}

std::string rels_part_of(std::string_view part) {
  std::size_t slash = part.rfind('/');
  std::string_view dir = slash == part.npos ? std::string_view{} : part.substr(0, slash + 1);
  std::string_view file = slash == part.npos ? part : part.substr(slash + 1);
  return std::string(dir) + "_rels/" + std::string(file) + ".rels";
}

RelationshipsBuilder read_relationships(const Archive& archive, const std::string& rels_part, const Limits& limits) {
  RelationshipsBuilder rels;
  if (!archive.has(rels_part)) throw OpenError{rels_part + ": part is missing"};
  parse_part(archive, rels_part, kMaxPackagePartBytes, limits, rels);
  return rels;
}

std::unique_ptr<Workbook> read_workbook(const Archive& archive, const Limits& limits) {
  // The package relationships name the workbook part.
  RelationshipsBuilder package = read_relationships(archive, "_rels/.rels", limits);
  std::string workbook_part;
  for (const std::string& id : package.order) {
    const Relationship& rel = package.by_id.at(id);
    if (!rel.external && ends_with(rel.type, "/officeDocument")) {
      workbook_part = resolve_target("", rel.target);
      break;
    }
  }
  if (workbook_part.empty()) throw OpenError{"_rels/.rels: names no workbook part"};
  if (!archive.has(workbook_part)) throw OpenError{workbook_part + ": workbook part is missing"};

  WorkbookPartBuilder book;
  parse_part(archive, workbook_part, kMaxPackagePartBytes, limits, book);
  std::string book_rels_part = rels_part_of(workbook_part);
  RelationshipsBuilder rels = read_relationships(archive, book_rels_part, limits);

  auto workbook = std::make_unique<Workbook>();
  MemoryBudget budget{0, limits.max_model_bytes};

  std::vector<std::string_view> shared;
  for (const std::string& id : rels.order) {
    const Relationship& rel = rels.by_id.at(id);
    if (rel.external || !ends_with(rel.type, "/sharedStrings")) continue;
    std::string part = resolve_target(workbook_part, rel.target);
    // Some writers name a shared-string part they never write; with no cell
    // using it, the workbook reads as if it had none.
    if (!archive.has(part)) break;
    SharedStringsBuilder builder(shared, workbook->shared_texts, budget);
    parse_part(archive, part, limits.max_part_bytes, limits, builder);
    break;
  }

  std::unordered_set<std::string> sheet_parts;
  for (const SheetEntry& entry : book.sheets) {
    std::string label = "sheet \"" + entry.name + "\"";
    if (entry.rel_id.empty()) throw OpenError{book_rels_part + ": " + label + " has no relationship id"};
    auto it = rels.by_id.find(entry.rel_id);
    if (it == rels.by_id.end())
      throw OpenError{book_rels_part + ": no relationship \"" + entry.rel_id + "\" for " + label};
    const Relationship& rel = it->second;
    // Chartsheets, dialogsheets and macrosheets are listed among the sheets
    // but hold no cells; they are not worksheets.
    if (!ends_with(rel.type, "/worksheet")) continue;
    if (rel.external) throw OpenError{book_rels_part + ": " + label + " is outside the package"};
    std::string part = resolve_target(workbook_part, rel.target);
    if (!archive.has(part)) throw OpenError{part + ": worksheet part of " + label + " is missing"};
    // Each worksheet has a part of its own; a part named again would be read
    // again, as often as a hostile sheet list repeats it.
    std::string key = part;
    for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (!sheet_parts.insert(key).second) throw OpenError{part + ": named by more than one sheet"};
    Worksheet& sheet = workbook->worksheets.emplace_back();
    WorksheetBuilder builder(sheet, shared, budget);
    parse_part(archive, part, limits.max_part_bytes, limits, builder);
    builder.finish();
    if (!builder.error.empty()) throw OpenError{part + ": " + builder.error};
    workbook->names.push_back(entry.name);
  }
  return workbook;
}

OpenResult open_archive(std::unique_ptr<Archive> archive, std::string error, const Limits& limits) {
  OpenResult result;
  if (!archive) {
    result.error = std::move(error);
    return result;
  }
  try {
    result.workbook = read_workbook(*archive, limits);
  } catch (const OpenError& e) {
    result.error = e.text;
  } catch (const std::bad_alloc&) {
    result.error = "out of memory while reading the workbook";
  }
  return result;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string resolve_target(std::string_view source_part, std::string_view target) {
  std::string decoded;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%' && i + 2 < target.size() && hex_value(target[i + 1]) >= 0 && hex_value(target[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(target[i + 1]) * 16 + hex_value(target[i + 2]));
      i += 2;
    } else {
      decoded += target[i];
    }
  }
  std::string path;
  if (decoded.empty() || decoded[0] != '/') {
    std::size_t slash = source_part.rfind('/');
    if (slash != source_part.npos) path = std::string(source_part.substr(0, slash + 1));
  }
  path += decoded;
  // Fold "." and ".." segments and empty ones.
  std::vector<std::string_view> segments;
  std::string_view rest(path);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == rest.npos ? std::string_view{} : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  std::string out;
  for (std::string_view seg : segments) {
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

OpenResult open_workbook(const std::string& path, const Limits& limits) {
  std::string error;
  auto archive = Archive::open_file(path, error);
  return open_archive(std::move(archive), std::move(error), limits);
}

OpenResult open_workbook(std::span<const std::byte> bytes, const Limits& limits) {
  std::string error;
  auto archive = Archive::open_memory(bytes, error);
  return open_archive(std::move(archive), std::move(error), limits);
}

}  // namespace xlsx
