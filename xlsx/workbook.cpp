#include "xlsx/workbook.h"

#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "xlsx/archive.h"
#include "xlsx/seams.h"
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
    if (depth == 1 && name.local != "Relationships") fail("the part is not a relationships part");
    if (depth != 2 || name.local != "Relationship") return;
    const auto id = attrs.get("Id");
    const auto type = attrs.get("Type");
    const auto target = attrs.get("Target");
    if (!id || !type || !target) return;
    const auto mode = attrs.get("TargetMode");
    if (by_id.emplace(*id, Relationship{std::string(*type), std::string(*target), mode == "External"}).second)
      order.emplace_back(*id);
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
        fail("the part is not a SpreadsheetML workbook");
      return;
    }
    if (!xml::is_main_ns(name.ns)) return;
    if (depth == 2 && name.local == "sheets") in_sheets_ = true;
    if (!in_sheets_ || depth != 3 || name.local != "sheet") return;
    SheetEntry entry;
    if (const auto n = attrs.get("name")) entry.name = *n;
    auto id = attrs.get(xml::kRelNs, "id");
    if (!id) id = attrs.get(xml::kRelNsStrict, "id");
    if (id) entry.rel_id = *id;
    sheets.push_back(std::move(entry));
  }
  void end(const xml::Name& name, int depth) override {
    if (depth == 2 && name.local == "sheets") in_sheets_ = false;
  }
  void text(const char*, std::size_t) override {}

 private:
  bool in_sheets_ = false;
};

// The reference reading of a part: libzip and expat. The handler's failure,
// or the XML's, comes before the zip's.
bool parse_part(const Archive& archive, const std::string& part, std::uint64_t max_bytes, const Limits& limits,
                xml::Handler& handler, std::string* error) {
  xml::Parser parser(handler);
  std::string xml_error, read_error;
  bool well_formed = true;
  const Archive::Read read = archive.read(
      part, max_bytes, limits.ratio_floor_bytes, limits.max_ratio,
      [&](const Piece& piece) {
        well_formed = parser.feed(piece.data, piece.size, false, &xml_error);
        return well_formed ? Take::kMore : Take::kStop;
      },
      Inflater::kLibzip, &read_error);
  if (well_formed && read == Archive::Read::kFailed) return *error = read_error, false;
  if (!well_formed || !parser.feed("", 0, true, &xml_error)) return *error = part + ": " + xml_error, false;
  return true;
}

// The fast reading of a part: ISA-L and the scanner. kDeclined where either
// declines, or where the part cannot be read: the reference reading then
// gives the events, or the error in its own words and order. kStopped only
// with the handler's own error (in `*error`), which the reference reading
// would meet at the same place, every byte before it being well-formed.
template <typename Handler>
xml::ScanStatus scan_part(const Archive& archive, const std::string& part, const Limits& limits, Handler& handler,
                          std::string* error) {
  BuilderScanner<Handler> scanner(handler);
  std::string ignored;
  const std::uint64_t decline_at = seams::fast_path_declines_at.load(std::memory_order_relaxed);
  std::uint64_t fed = 0;
  const Archive::Read read = archive.read(
      part, limits.max_part_bytes, limits.ratio_floor_bytes, limits.max_ratio,
      [&](const Piece& p) {
        const std::size_t size = decline_at - fed < p.size ? static_cast<std::size_t>(decline_at - fed) : p.size;
        fed += size;
        if (size > 0 && !scanner.feed(p.data, size, p.headroom))
          return scanner.status() == xml::ScanStatus::kStopped ? Take::kStop : Take::kDecline;
        return size == p.size ? Take::kMore : Take::kDecline;
      },
      Inflater::kFast, &ignored);
  xml::ScanStatus status = xml::ScanStatus::kDeclined;
  if (read != Archive::Read::kDeclined) status = read == Archive::Read::kRead ? scanner.finish() : scanner.status();
  if (status == xml::ScanStatus::kStopped) *error = part + ": " + handler.failure();
  return status == xml::ScanStatus::kMore ? xml::ScanStatus::kDeclined : status;
}

// Reads a worksheet or shared-string part into a builder: the fast reading
// first, and where it declines, the reference reading from the part's first
// byte. `attempt(read)` makes a builder and calls read(builder), which says
// whether the part was read whole; it is called again for the reference
// reading, once `undo` has taken back everything the fast attempt did
// outside its builder (the memory budget is reset here).
template <typename Builder, typename Attempt, typename Undo>
bool read_part(const Archive& archive, const std::string& part, const Limits& limits, Parsing parsing,
               MemoryBudget& budget, Attempt attempt, Undo undo, std::string* error) {
  if (parsing == Parsing::kFast) {
    const std::size_t budget_mark = budget.used;
    xml::ScanStatus status = xml::ScanStatus::kDeclined;
    bool read = attempt([&](Builder& builder) {
      status = scan_part(archive, part, limits, builder, error);
      return status == xml::ScanStatus::kDone;
    });
    if (status != xml::ScanStatus::kDeclined) return read;
    budget.used = budget_mark;
    undo();
  }
  return attempt(
      [&](Builder& builder) { return parse_part(archive, part, limits.max_part_bytes, limits, builder, error); });
}

std::string rels_part_of(std::string_view part) {
  std::size_t slash = part.rfind('/');
  std::string_view dir = slash == part.npos ? std::string_view{} : part.substr(0, slash + 1);
  std::string_view file = slash == part.npos ? part : part.substr(slash + 1);
  return std::string(dir) + "_rels/" + std::string(file) + ".rels";
}

bool read_relationships(const Archive& archive, const std::string& rels_part, const Limits& limits,
                        RelationshipsBuilder* rels, std::string* error) {
  if (!archive.has(rels_part)) return *error = rels_part + ": part is missing", false;
  return parse_part(archive, rels_part, kMaxPackagePartBytes, limits, *rels, error);
}

bool read_shared_strings(const Archive& archive, const std::string& part, const Limits& limits, Parsing parsing,
                         SharedStrings& shared, MemoryBudget& budget, std::string* error) {
  const TextStore::Mark store_mark = shared.store.mark();
  return read_part<SharedStringsBuilder>(
      archive, part, limits, parsing, budget,
      [&](auto&& read) {
        SharedStringsBuilder builder(shared.texts, shared.store, budget);
        return read(builder);
      },
      [&] {
        shared.texts.clear();
        shared.store.rewind(store_mark);
      },
      error);
}

bool read_worksheet(const Archive& archive, const std::string& part, const Limits& limits, Parsing parsing,
                    const SharedStrings& shared, MemoryBudget& budget, SheetSink& sink, std::string* error) {
  return read_part<WorksheetBuilder>(
      archive, part, limits, parsing, budget,
      [&](auto&& read) {
        WorksheetBuilder builder(sink, shared.texts, budget);
        if (!read(builder)) return false;
        builder.finish();
        if (builder.failed()) return *error = part + ": " + builder.failure(), false;
        return true;
      },
      [&] { sink.restart(); }, error);
}

// Where the rows of each worksheet go: the sink for worksheet `index` (from
// 0, in sheet-list order) named `name`.
using SinkFor = std::function<SheetSink&(std::size_t index, const std::string& name)>;

// Reads the package: relationships, the workbook part, the shared strings,
// then every worksheet in sheet-list order, counted in `*worksheets`.
bool read_package(const Archive& archive, const Limits& limits, Parsing parsing, SharedStrings& shared,
                  const SinkFor& sink_for, std::size_t* worksheets, std::string* error) {
  // The package relationships name the workbook part.
  RelationshipsBuilder package;
  if (!read_relationships(archive, "_rels/.rels", limits, &package, error)) return false;
  std::string workbook_part;
  for (const std::string& id : package.order) {
    const Relationship& rel = package.by_id.at(id);
    if (!rel.external && ends_with(rel.type, "/officeDocument")) {
      workbook_part = resolve_target("", rel.target);
      break;
    }
  }
  if (workbook_part.empty()) return *error = "_rels/.rels: names no workbook part", false;
  if (!archive.has(workbook_part)) return *error = workbook_part + ": workbook part is missing", false;

  WorkbookPartBuilder book;
  if (!parse_part(archive, workbook_part, kMaxPackagePartBytes, limits, book, error)) return false;
  const std::string book_rels_part = rels_part_of(workbook_part);
  RelationshipsBuilder rels;
  if (!read_relationships(archive, book_rels_part, limits, &rels, error)) return false;

  MemoryBudget budget{0, limits.max_model_bytes};
  for (const std::string& id : rels.order) {
    const Relationship& rel = rels.by_id.at(id);
    if (rel.external || !ends_with(rel.type, "/sharedStrings")) continue;
    std::string part = resolve_target(workbook_part, rel.target);
    // Some writers name a shared-string part they never write; with no cell
    // using it, the workbook reads as if it had none.
    if (!archive.has(part)) break;
    if (!read_shared_strings(archive, part, limits, parsing, shared, budget, error)) return false;
    break;
  }

  std::unordered_set<std::string> sheet_parts;
  *worksheets = 0;
  for (const SheetEntry& entry : book.sheets) {
    const std::string label = "sheet \"" + entry.name + "\"";
    if (entry.rel_id.empty()) return *error = book_rels_part + ": " + label + " has no relationship id", false;
    auto it = rels.by_id.find(entry.rel_id);
    if (it == rels.by_id.end())
      return *error = book_rels_part + ": no relationship \"" + entry.rel_id + "\" for " + label, false;
    const Relationship& rel = it->second;
    // Chartsheets, dialogsheets and macrosheets are listed among the sheets
    // but hold no cells; they are not worksheets.
    if (!ends_with(rel.type, "/worksheet")) continue;
    if (rel.external) return *error = book_rels_part + ": " + label + " is outside the package", false;
    std::string part = resolve_target(workbook_part, rel.target);
    if (!archive.has(part)) return *error = part + ": worksheet part of " + label + " is missing", false;
    // Each worksheet has a part of its own; a part named again would be read
    // again, as often as a hostile sheet list repeats it.
    std::string key = part;
    for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (!sheet_parts.insert(key).second) return *error = part + ": named by more than one sheet", false;
    if (!read_worksheet(archive, part, limits, parsing, shared, budget, sink_for((*worksheets)++, entry.name), error))
      return false;
  }
  return true;
}

// Opens a package: a file or bytes in memory.
using OpenArchive = std::function<std::unique_ptr<Archive>(std::string* error)>;

// Opens the archive and runs `read` (a function of the archive and
// `*error`), with running out of memory, there or in a thread that works for
// the reading, as one more error. Anything else thrown goes to the caller.
template <typename Read>
bool guarded_read(const OpenArchive& open, Read&& read, std::string* error) {
  try {
    const std::unique_ptr<Archive> archive = open(error);
    return archive && read(*archive, error);
  } catch (const std::bad_alloc&) {
    *error = "out of memory while reading the workbook";
    return false;
  }
}

// Reads every worksheet past the first only to know it can be read.
class DiscardRows final : public SheetSink {
 public:
  void restart() override {}
  void row(const SheetRow&) override {}
  void finish(const SheetShape&) override {}
};

ReadResult stream_archive(const OpenArchive& open, SheetSink& first, const Limits& limits, Parsing parsing) {
  ReadResult result;
  DiscardRows rest;
  guarded_read(
      open,
      [&](const Archive& a, std::string* err) {
        result.shared_strings = std::make_unique<SharedStrings>();
        return read_package(
            a, limits, parsing, *result.shared_strings,
            [&](std::size_t index, const std::string& name) -> SheetSink& {
              if (index != 0) return rest;
              result.first_sheet = name;
              return first;
            },
            &result.worksheets, err);
      },
      &result.error);
  return result;
}

OpenResult open_archive(const OpenArchive& open, const Limits& limits, Parsing parsing) {
  OpenResult result;
  std::unique_ptr<Workbook> workbook;
  const bool read = guarded_read(
      open,
      [&](const Archive& a, std::string* err) {
        workbook = std::make_unique<Workbook>();
        std::vector<std::unique_ptr<WorksheetModel>> models;
        std::size_t worksheets = 0;
        return read_package(
            a, limits, parsing, workbook->shared_strings,
            [&](std::size_t, const std::string& name) -> SheetSink& {
              workbook->names.push_back(name);
              // A model fills its worksheet while that one is read, and is
              // done before the next worksheet is added.
              return *models.emplace_back(std::make_unique<WorksheetModel>(workbook->worksheets.emplace_back()));
            },
            &worksheets, err);
      },
      &result.error);
  if (read) result.workbook = std::move(workbook);
  return result;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool locate_parts(const Archive& archive, const Limits& limits, PackageParts* parts, std::string* error) {
  *parts = PackageParts();
  RelationshipsBuilder package;
  if (!read_relationships(archive, "_rels/.rels", limits, &package, error)) return false;
  for (const std::string& id : package.order) {
    const Relationship& rel = package.by_id.at(id);
    if (!rel.external && ends_with(rel.type, "/officeDocument")) {
      parts->workbook = resolve_target("", rel.target);
      break;
    }
  }
  if (parts->workbook.empty()) return *error = "_rels/.rels: names no workbook part", false;
  if (!archive.has(parts->workbook)) return *error = parts->workbook + ": workbook part is missing", false;
  WorkbookPartBuilder book;
  if (!parse_part(archive, parts->workbook, kMaxPackagePartBytes, limits, book, error)) return false;
  const std::string book_rels_part = rels_part_of(parts->workbook);
  RelationshipsBuilder rels;
  if (!read_relationships(archive, book_rels_part, limits, &rels, error)) return false;
  // The shared strings as the reading takes them: the first relationship
  // that names such a part, which may name one the package lacks.
  bool strings_named = false;
  for (const std::string& id : rels.order) {
    const Relationship& rel = rels.by_id.at(id);
    if (rel.external) continue;
    std::string part = resolve_target(parts->workbook, rel.target);
    if (!strings_named && ends_with(rel.type, "/sharedStrings")) {
      strings_named = true;
      if (archive.has(part)) parts->shared_strings = part;
    }
    if (parts->styles.empty() && ends_with(rel.type, "/styles") && archive.has(part)) parts->styles = part;
  }
  for (const SheetEntry& entry : book.sheets) {
    auto it = rels.by_id.find(entry.rel_id);
    if (it == rels.by_id.end() || it->second.external || !ends_with(it->second.type, "/worksheet")) continue;
    parts->worksheets.push_back(resolve_target(parts->workbook, it->second.target));
    parts->names.push_back(entry.name);
  }
  return true;
}

bool read_whole_part(const Archive& archive, const std::string& part, const Limits& limits, std::string* bytes,
                     std::string* error) {
  for (const Inflater inflater : {Inflater::kFast, Inflater::kLibzip}) {
    bytes->clear();
    const Archive::Read read = archive.read(
        part, limits.max_part_bytes, limits.ratio_floor_bytes, limits.max_ratio,
        [&](const Piece& piece) {
          bytes->append(piece.data, piece.size);
          return Take::kMore;
        },
        inflater, error);
    if (read == Archive::Read::kRead) return true;
    if (read == Archive::Read::kFailed) return false;
  }
  return *error = part + ": cannot be inflated", false;
}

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

ReadResult read_workbook(const std::string& path, SheetSink& first, const Limits& limits, Parsing parsing) {
  if (auto seam = seams::on_workbook_read.load(std::memory_order_relaxed)) seam(path);
  return stream_archive([&](std::string* error) { return Archive::open_file(path, error); }, first, limits, parsing);
}

ReadResult read_workbook(std::span<const std::byte> bytes, SheetSink& first, const Limits& limits, Parsing parsing) {
  return stream_archive([&](std::string* error) { return Archive::open_memory(bytes, error); }, first, limits, parsing);
}

OpenResult open_workbook(const std::string& path, const Limits& limits, Parsing parsing) {
  return open_archive([&](std::string* error) { return Archive::open_file(path, error); }, limits, parsing);
}

OpenResult open_workbook(std::span<const std::byte> bytes, const Limits& limits, Parsing parsing) {
  return open_archive([&](std::string* error) { return Archive::open_memory(bytes, error); }, limits, parsing);
}

}  // namespace xlsx
