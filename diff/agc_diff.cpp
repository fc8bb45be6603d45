// agc-diff: what a change to the tables changes for the servers. Compares
// two sides, each a workbook, a record file or a folder of either, as the
// records the servers would load, and exits as diff does: 0 the same, 1
// different, 2 trouble. `--text FILE` prints one side as text for a
// version-control textconv driver.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/in_order.h"
#include "common/json_document.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/tool.h"
#include "converter/catalogue.h"
#include "converter/record_plan.h"
#include "converter/schemas.h"
#include "converter/table_conversion.h"
#include "diff/records.h"
#include "diff/report.h"
#include "diff/table_diff.h"
#include "platform/platform.h"

namespace {

using namespace agc::diff;

// Process statuses, as diff has them.
constexpr int kSame = 0;
constexpr int kDiffer = 1;
constexpr int kTrouble = 2;

constexpr agc::tool::Option kOptions[] = {
    {"--json", "", "", "one JSON document, for tools"},
    {"--markdown", "", "", "a summary table and the changed rows, for a review comment"},
    {"--title", "", "TEXT", "the Markdown heading's subject (\"main...feature\"); the two sides' paths by default"},
    {"--full-report", "", "WHERE",
     "where the whole report is (a CI artifact's address), named by a Markdown comment cut to its size"},
    {"--stat", "", "", "one line a table: what it gained, lost and changed"},
    {"--quiet", "-q", "", "no line (no JSON entry) for a table that is the same"},
    {"--ignore-order", "", "", "rows that only moved are no difference"},
    {"--key", "", "TABLE=FIELD", "match the rows of TABLE (DB_Task) by FIELD rather than by its first field"},
    {"--table", "", "NAME",
     "read a file (or - for standard input) as table NAME whatever its name; with folders, compare only NAME "
     "(repeatable)"},
    {"--no-color", "", "",
     "no ANSI colours (they are used only when standard output is a terminal and NO_COLOR is not set)"},
    {"--text", "", "",
     "the records of one workbook or record file (FILE) as text, one line a record, for a textconv driver; always "
     "exits 0"},
};

constexpr agc::tool::Description kTool{
    "agc-diff",
    "[--json | --markdown | --stat] [OPTION]... OLD NEW\n--text [--table NAME] FILE\n--version",
    "Compares the records the servers would load from two sides, each a workbook\n"
    "(DB_<Table>.xlsx, converted as agc converts it), a record file (DB_<Table>.dat) or a\n"
    "folder of either (tables matched by name; in a folder a workbook stands before a record\n"
    "file of the same table; a folder without tables is searched one folder down, as\n"
    "`git difftool -d` lays the sides out, subfolders matched by name). Where a record file\n"
    "in a folder is compared with a workbook, its JSON rendering beside it is checked too.\n"
    "Rows are matched by the table's first field (or --key's): a value unique on both sides\n"
    "matches its row, the rows of a value that repeats are aligned by content.\n",
    kOptions,
    "Exit status: 0 the same, 1 different, 2 trouble (a file that does not open or decode,\n"
    "a name outside the catalogue, two different tables, no table to compare, a usage error).\n",
    kTrouble,
};

enum class Format { kText, kJson, kMarkdown, kStat };

// The largest standard input read as a side: a record file's largest (a
// workbook on standard input is held to the same).
constexpr std::uint64_t kMaxInputBytes = kMaxRecordFileBytes;

void print(std::string_view text) { platform::write_stdout(text); }

// Under --json, trouble that ends the run before its report (a usage error
// included) is also a document of its own on standard output.
void print_error_json(std::string_view message) { agc::tool::print_error_json(message, kTrouble); }

// Standard output, as reports and texts write it.
class StandardOutput final : public Output {
 public:
  void write(std::string_view text) override { print(text); }
};

// The table files of one folder, by table: its workbook, else its record
// file; and the renderings beside them.
struct Folder {
  std::string dir;
  std::map<const agc::CatalogueEntry*, std::string> tables;
  std::map<const agc::CatalogueEntry*, std::string> renderings;  // DB_<Table>.json
};

// Lists the folder `dir` into `folder`; a file whose name nearly names a
// table gets a note on standard error (it is not read).
bool tables_in(const std::string& dir, Folder* folder, const agc::tool::Front& front, std::string* reason) {
  std::vector<std::string> names;
  if (!platform::list_files(dir, &names, reason)) return false;
  folder->dir = dir;
  std::map<const agc::CatalogueEntry*, std::pair<std::string, Source>> found;
  std::vector<std::string> notes;
  for (const std::string& name : names) {
    if (const agc::CatalogueEntry* entry = rendering_file(name)) folder->renderings[entry] = agc::join_path(dir, name);
    const std::optional<TableFile> file = table_file(name);
    if (!file) {
      if (std::string meant = near_miss(name); !meant.empty())
        notes.push_back(agc::join_path(dir, name) + " is not read: a table's file is named " + meant);
      continue;
    }
    auto [at, fresh] = found.try_emplace(file->entry, name, file->source);
    if (!fresh && file->source == Source::kWorkbook) at->second = {name, file->source};
  }
  std::sort(notes.begin(), notes.end());
  for (const std::string& note : notes) front.trouble("note: " + note);
  for (const auto& [entry, file] : found) folder->tables[entry] = agc::join_path(dir, file.first);
  return true;
}

// The key field (plan index) of each table given to --key ("DB_Task=TaskType");
// or a sentence saying which is not a table or not its field.
std::optional<std::map<const agc::CatalogueEntry*, std::size_t>> key_fields(const std::vector<std::string>& given,
                                                                            std::string& error) {
  std::map<const agc::CatalogueEntry*, std::size_t> keys;
  for (const std::string& option : given) {
    const std::size_t equals = option.find('=');
    const std::string table = option.substr(0, equals);
    const agc::CatalogueEntry* entry = agc::find_entry(table);
    if (equals == std::string::npos || !entry) {
      error = "--key " + option + ": " +
              (equals == std::string::npos ? "not TABLE=FIELD" : table + " is not a table of the catalogue");
      return std::nullopt;
    }
    const std::string field = option.substr(equals + 1);
    const agc::TablePlan plan = agc::plan_table(*entry);
    std::size_t f = 0;
    while (f < plan.fields.size() && plan.fields[f].name != field) ++f;
    if (f == plan.fields.size()) {
      error = "--key " + option + ": " + table + " has no field " + field;
      return std::nullopt;
    }
    keys[entry] = f;
  }
  return keys;
}

// One table to compare: its file on each side, empty where a side lacks it;
// "-" is standard input.
struct TablePair {
  const agc::CatalogueEntry* entry;
  std::string old_path, new_path;
  std::string label;      // the table's name, after its subfolder's for folders searched one level down
  bool named = false;     // read as `entry` whatever the files' names (--table)
  int workbook = -1;      // the side (0 old, 1 new) whose workbook checks the other side's rendering
  std::string rendering;  // that rendering's path, empty when it is missing
};

// The side given as `path`: a file, or a folder (its tables by subfolder:
// "" for its own, else those of the folders one level down).
struct Side {
  std::string path;
  bool folder = false;
  std::map<std::string, Folder> folders;
};

// Lists a folder side: its own tables, else those one folder down.
bool list_side(Side& side, const agc::tool::Front& front, std::string* reason) {
  Folder top;
  if (!tables_in(side.path, &top, front, reason)) return false;
  if (!top.tables.empty()) {
    side.folders[""] = std::move(top);
    return true;
  }
  std::vector<std::string> names;
  if (!platform::list_folder(side.path, &names, reason)) return false;
  for (const std::string& name : names) {
    const std::string dir = agc::join_path(side.path, name);
    if (platform::entry_kind(dir) != platform::EntryKind::kFolder) continue;
    Folder sub;
    if (!tables_in(dir, &sub, front, reason)) return false;
    if (!sub.tables.empty()) side.folders[name] = std::move(sub);
  }
  return true;
}

class Comparer {
 public:
  Comparer(Format format, const ReportOptions& options, MarkdownOptions markdown, const agc::tool::Front& front)
      : format_(format), options_(options), front_(front), markdown_(options, std::move(markdown)) {
    if (format_ == Format::kJson) json_.emplace(out_);
  }

  // Table `pair`, its sides loaded (a side without the table: not ok, no
  // error).
  void table(const TablePair& pair, const Loaded& before, const Loaded& after) {
    TableResult result;
    result.table = pair.label;
    result.old_path = pair.old_path;
    result.new_path = pair.new_path;
    if (pair.old_path.empty() || pair.new_path.empty()) {
      const bool added = pair.old_path.empty();
      const Loaded& side = added ? after : before;
      if (side.ok()) {
        result.status = added ? TableStatus::kAdded : TableStatus::kRemoved;
        result.records = side.records->size();
      } else {
        result.status = TableStatus::kTrouble;
        result.error = side.error;
      }
      report(result);
      return;
    }
    if (!before.ok() || !after.ok()) {
      result.status = TableStatus::kTrouble;
      result.error = !before.ok() ? before.error : after.error;
      // Both sides' trouble is said, the first one by report().
      if (!before.ok() && !after.ok() && after.error != before.error) front_.trouble(after.error);
      report(result);
      return;
    }
    const TableDiff diff = compare(*before.records, *after.records);
    result.diff = &diff;
    result.status = status_of(diff, options_);
    std::string stale;
    if (pair.workbook >= 0) {
      const Loaded& workbook = pair.workbook == 0 ? before : after;
      const std::string& records = pair.workbook == 0 ? pair.new_path : pair.old_path;
      stale = pair.rendering.empty()
                  ? agc::json_path(records) + " is missing: agc writes the rendering beside its records"
                  : workbook.stale_rendering;
    }
    report(result, stale);
  }

  // Ends the report; returns the process status.
  int end(bool folders) {
    switch (format_) {
      case Format::kText:
      case Format::kStat:
        if (folders) print(text_totals(totals_, options_));
        break;
      case Format::kJson:
        json_->end(totals_);
        break;
      case Format::kMarkdown:
        print(markdown_.finish(totals_));
        break;
    }
    std::fflush(stdout);
    return totals_.trouble ? kTrouble : totals_.any_difference() ? kDiffer : kSame;
  }

 private:
  // `stale`: why the table's rendering is not what its workbook renders, a
  // difference of its own, said on a line after the table's.
  void report(TableResult& result, const std::string& stale = "") {
    if (result.status == TableStatus::kTrouble) front_.trouble(result.error);
    const TableStatus records = result.status;
    result.rendering = stale;
    if (!stale.empty()) result.status = TableStatus::kDiffer;
    totals_.count(result.status);
    switch (format_) {
      case Format::kText:
      case Format::kStat: {
        TableResult shown = result;
        shown.status = records;
        if (format_ == Format::kStat)
          print(stat_line(shown, options_));
        else
          text_table(shown, options_, out_);
        if (!stale.empty()) print(result.table + ": " + stale + "\n");
        break;
      }
      case Format::kJson:
        json_->table(result, options_);
        break;
      case Format::kMarkdown:
        markdown_.add(result);
        break;
    }
  }

  Format format_;
  ReportOptions options_;
  const agc::tool::Front& front_;
  MarkdownReport markdown_;
  Totals totals_;
  StandardOutput out_;
  std::optional<JsonReport> json_;
};

// The tables to compare, in catalogue order (by subfolder first for
// folders searched one level down), limited to `wanted` when it holds
// any; or a sentence of trouble. `named`: the table --table names, which
// the files are read as.
std::vector<TablePair> pairs_of(const Side& before, const Side& after, const agc::CatalogueEntry* named,
                                const std::set<const agc::CatalogueEntry*>& wanted, std::string& trouble) {
  auto file_table = [&](const Side& side) -> const agc::CatalogueEntry* {
    if (named) return named;
    const std::optional<TableFile> file =
        table_file(std::string_view(side.path).substr(platform::file_name_start(side.path)));
    if (!file) {
      trouble = side.path + ": not a table of the catalogue (DB_<Table>.xlsx or DB_<Table>.dat)";
      const std::string_view name = std::string_view(side.path).substr(platform::file_name_start(side.path));
      if (const std::string meant = near_miss(name); !meant.empty())
        trouble += "; a table's file is named " + meant + ", and --table " + meant.substr(0, meant.find('.')) +
                   " reads any file as that table";
    }
    return file ? file->entry : nullptr;
  };
  auto in_folder = [](const Folder* folder, const agc::CatalogueEntry* entry) {
    if (!folder) return std::string();
    auto it = folder->tables.find(entry);
    return it == folder->tables.end() ? std::string() : it->second;
  };
  auto is_workbook = [](const std::string& path) {
    const std::optional<TableFile> file = table_file(std::string_view(path).substr(platform::file_name_start(path)));
    return file ? std::optional<bool>(file->source == Source::kWorkbook) : std::nullopt;
  };
  // A record file of a folder against a workbook: its rendering is checked.
  auto check_rendering = [&](TablePair& pair, const Folder* old_folder, const Folder* new_folder) {
    if (pair.old_path.empty() || pair.new_path.empty() || pair.old_path == "-" || pair.new_path == "-") return;
    const std::optional<bool> a = is_workbook(pair.old_path), b = is_workbook(pair.new_path);
    if (!a || !b || *a == *b) return;
    const Folder* records = *a ? new_folder : old_folder;
    if (!records) return;
    pair.workbook = *a ? 0 : 1;
    auto it = records->renderings.find(pair.entry);
    if (it != records->renderings.end()) pair.rendering = it->second;
  };
  std::vector<TablePair> pairs;
  if (!before.folder && !after.folder) {
    const agc::CatalogueEntry* a = file_table(before);
    const agc::CatalogueEntry* b = a ? file_table(after) : nullptr;
    if (a && b && a != b)
      trouble = "two different tables: " + std::string(a->record) + " (" + before.path + ") and " +
                std::string(b->record) + " (" + after.path + ")";
    if (trouble.empty())
      pairs.push_back({a, before.path, after.path, std::string(a->record), named != nullptr, -1, ""});
  } else if (!before.folder || !after.folder) {
    // A file against a folder: the folder's file of the same table, in its
    // own tables or, searched one level down, in the only subfolder that
    // holds it.
    const Side& file = before.folder ? after : before;
    const Side& folder = before.folder ? before : after;
    if (const agc::CatalogueEntry* entry = file_table(file)) {
      std::vector<std::pair<const Folder*, std::string>> found;
      for (const auto& [name, sub] : folder.folders)
        if (std::string other = in_folder(&sub, entry); !other.empty()) found.emplace_back(&sub, std::move(other));
      if (found.size() > 1) {
        trouble = folder.path + " holds " + std::string(entry->record) + " in " + std::to_string(found.size()) +
                  " folders (" + found[0].first->dir + ", " + found[1].first->dir + "): name the file";
        return {};
      }
      const std::string other = found.empty() ? "" : found.front().second;
      const Folder* in = found.empty() ? nullptr : found.front().first;
      TablePair pair{entry,
                     before.folder ? other : file.path,
                     before.folder ? file.path : other,
                     std::string(entry->record),
                     named != nullptr,
                     -1,
                     ""};
      if (!pair.named) check_rendering(pair, before.folder ? in : nullptr, before.folder ? nullptr : in);
      pairs.push_back(std::move(pair));
    }
  } else {
    std::set<std::string> subfolders;
    for (const Side* side : {&before, &after})
      for (const auto& [name, folder] : side->folders) subfolders.insert(name);
    auto folder_of = [](const Side& side, const std::string& name) -> const Folder* {
      auto it = side.folders.find(name);
      return it == side.folders.end() ? nullptr : &it->second;
    };
    for (const std::string& name : subfolders) {
      const Folder* a = folder_of(before, name);
      const Folder* b = folder_of(after, name);
      for (const agc::CatalogueEntry& entry : agc::catalogue()) {
        if (!wanted.empty() && !wanted.count(&entry)) continue;
        TablePair pair{&entry,
                       in_folder(a, &entry),
                       in_folder(b, &entry),
                       name.empty() ? std::string(entry.record) : name + "/" + std::string(entry.record),
                       false,
                       -1,
                       ""};
        if (pair.old_path.empty() && pair.new_path.empty()) continue;
        check_rendering(pair, a, b);
        pairs.push_back(std::move(pair));
      }
    }
    if (pairs.empty()) {
      const std::string where = before.path == after.path ? before.path : before.path + " or " + after.path;
      trouble = wanted.empty() ? "no tables to compare in " + where +
                                     " (DB_<Table>.xlsx or DB_<Table>.dat, in the folder or one folder down)"
                               : "none of the tables named by --table is in " + where;
    }
  }
  return pairs;
}

// Standard input, whole, as far as kMaxInputBytes; false with `*error` set
// when it cannot be read or holds more.
bool read_input(std::string* bytes, std::string* error) {
  constexpr std::size_t kPiece = std::size_t{256} << 10;
  for (;;) {
    const std::size_t at = bytes->size();
    bytes->resize(at + kPiece);
    std::string reason;
    const long got = platform::read_next(0, bytes->data() + at, kPiece, &reason);
    bytes->resize(at + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got < 0) {
      *error = "cannot read standard input: " + reason;
      return false;
    }
    if (got == 0) return true;
    if (bytes->size() > kMaxInputBytes) {
      *error = "standard input: larger than 2 GiB, which no record file is";
      return false;
    }
  }
}

// --text: as a textconv driver, which must print something and succeed
// (a failing driver stops git's whole diff). The text is limited as agc
// limits a table's outputs; a file it cannot read, and whatever goes wrong
// while it is shown (running out of memory included), ends it with one line
// saying why, and the status is 0 all the same. That line names the file
// by its base name and its bytes' hash, never by the path it was given
// (a textconv driver is given a temporary copy, in a new folder each time),
// so that it changes exactly when the file does. `named`: the table to read
// the file as (--table), else the one its name says.
int print_text(const std::string& path, const agc::CatalogueEntry* named) {
  const std::string name = path == "-" ? "standard input" : path.substr(platform::file_name_start(path));
  // Said without building a string, which may be what cannot be had.
  auto say = [&](std::string_view why) {
    print("agc-diff: ");
    print(name);
    print(": ");
    print(why);
    print("\n");
  };
  try {
    agc::register_schemas();
    std::uint64_t size = 0;
    Loaded loaded;
    if (path == "-") {  // standard input, as --table names it
      std::string input, error;
      if (!read_input(&input, &error)) {
        print("agc-diff: " + error + "\n");
        std::fflush(stdout);
        return 0;
      }
      size = input.size();
      loaded = load_bytes(*named, input, "standard input");
    } else {
      (void)platform::file_size(path, &size);  // loading says what is wrong with the file
      loaded = named ? load_as(*named, path) : load_file(path);
    }
    if (loaded.ok()) {
      StandardOutput out;
      records_text(*loaded.records, agc::output_limit_for(size), out);
    } else {
      std::string line = loaded.error;
      for (std::size_t at = line.find(path); at != std::string::npos; at = line.find(path, at + name.size()))
        line.replace(at, path.size(), name);
      if (line.rfind(name, 0) != 0) line = name + ": " + line;
      if (const std::string hash = content_hash(path); !hash.empty())
        line += " (" + std::to_string(size) + " bytes, FNV-1a 64 " +
                (size > kMaxHashedBytes ? "of the first " + std::to_string(kMaxHashedBytes >> 20) + " MiB " : "") +
                hash + ")";
      print("agc-diff: " + line + "\n");
    }
  } catch (const std::bad_alloc&) {
    say("out of memory, so the text ends here");
  } catch (const std::exception& e) {
    say(e.what());
  } catch (...) {
    say("an exception of an unknown type");
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  agc::tool::Front front(kTool, argc, argv);
  if (front.mentions("--json")) front.on_usage_error(print_error_json);
  int status = 0;
  const std::optional<agc::tool::Arguments> args = front.parse(&status);
  if (!args) return status;
  // Options that do not go together: the forms, one at most; --text
  // prints every record, so nothing of a comparison's applies to it.
  if (const auto forms = args->given_of({"--json", "--markdown", "--stat", "--text"}); forms.size() > 1)
    return front.usage_error(std::string(forms[0]) + " and " + std::string(forms[1]) + " do not go together");
  if (args->has("--text"))
    if (const auto other = args->given_of({"--quiet", "--ignore-order", "--key"}); !other.empty())
      return front.usage_error("--text and " + std::string(other.front()) + " do not go together");
  const Format format = args->has("--json")       ? Format::kJson
                        : args->has("--markdown") ? Format::kMarkdown
                        : args->has("--stat")     ? Format::kStat
                                                  : Format::kText;
  for (const std::string_view markdown_only : args->given_of({"--title", "--full-report"}))
    if (format != Format::kMarkdown) return front.usage_error(std::string(markdown_only) + " goes with --markdown");
  ReportOptions options;
  options.color =
      (format == Format::kText || format == Format::kStat) && !args->has("--no-color") && agc::colours_wanted();
  options.quiet = args->has("--quiet");
  options.ignore_order = args->has("--ignore-order");
  const std::vector<std::string>& inputs = args->operands;
  // Trouble that ends the run before the report begins.
  auto fail = [&](const std::string& message) {
    front.trouble(message);
    if (format == Format::kJson) print_error_json(message);
    return kTrouble;
  };

  std::set<const agc::CatalogueEntry*> wanted;
  for (const std::string& name : args->values("--table")) {
    const agc::CatalogueEntry* entry = agc::find_entry(name);
    if (!entry) return front.usage_error("--table " + name + ": not a table of the catalogue");
    wanted.insert(entry);
  }

  if (args->has("--text")) {
    if (inputs.size() != 1) return front.usage_error("--text takes one file");
    if (wanted.size() > 1) return front.usage_error("--text takes one --table");
    if (inputs.front() == "-" && wanted.empty())
      return front.usage_error("standard input (-) is read as the table --table names");
    return print_text(inputs.front(), wanted.empty() ? nullptr : *wanted.begin());
  }
  try {
    agc::register_schemas();
    if (inputs.size() != 2) return front.usage_error("two sides to compare, OLD and NEW");
    std::string key_error;
    const auto keys = key_fields(args->values("--key"), key_error);
    if (!keys) return front.usage_error(key_error);
    if (inputs[0] == "-" && inputs[1] == "-") return front.usage_error("only one side can be standard input (-)");

    Side sides[2];
    for (int s = 0; s < 2; ++s) {
      Side& side = sides[s];
      side.path = inputs[static_cast<std::size_t>(s)];
      if (side.path == "-") continue;
      const platform::EntryKind kind = platform::entry_kind(side.path);
      if (kind == platform::EntryKind::kNothing) return fail("no such file or directory: " + side.path);
      side.folder = kind == platform::EntryKind::kFolder;
      if (!side.folder) continue;
      if (std::string reason; !list_side(side, front, &reason)) return fail("cannot list " + side.path + ": " + reason);
    }
    // A file read as a named table: one name, the table of both sides.
    const bool a_file = !sides[0].folder || !sides[1].folder;
    if (a_file && wanted.size() > 1)
      return front.usage_error("a file is read as one --table, not " + std::to_string(wanted.size()));
    if ((inputs[0] == "-" || inputs[1] == "-") && wanted.empty())
      return front.usage_error("standard input (-) is read as the table --table names");
    const agc::CatalogueEntry* named = a_file && !wanted.empty() ? *wanted.begin() : nullptr;
    std::string trouble;
    const std::vector<TablePair> pairs = pairs_of(sides[0], sides[1], named, wanted, trouble);
    if (!trouble.empty()) return fail(trouble);
    std::string input;  // standard input's bytes, for the side "-"
    if (inputs[0] == "-" || inputs[1] == "-") {
      if (std::string error; !read_input(&input, &error)) return fail(error);
    }
    auto load_side = [&](const TablePair& pair, int side) {
      const std::string& path = side == 0 ? pair.old_path : pair.new_path;
      if (path.empty()) return Loaded{};
      if (path == "-") return load_bytes(*pair.entry, input, "standard input");
      if (pair.named) return load_as(*pair.entry, path);
      if (pair.workbook == side && !pair.rendering.empty()) return load_workbook(*pair.entry, path, pair.rendering);
      return load_file(path);
    };
    auto load = [&](const TablePair& pair, int side) {
      Loaded loaded = load_side(pair, side);
      if (auto key = keys->find(pair.entry); loaded.ok() && key != keys->end()) loaded.records->key_by(key->second);
      return loaded;
    };
    MarkdownOptions markdown;
    markdown.title = args->value("--title").value_or("");
    markdown.full_report = args->value("--full-report").value_or("");
    markdown.old_side = sides[0].path;
    markdown.new_side = sides[1].path;
    markdown.tables = pairs.size();
    Comparer comparer(format, options, std::move(markdown), front);
    // Each table's two sides are loaded as items of their own, a few at a
    // time (workbooks convert side by side, as agc converts tables), and the
    // tables are compared and reported in catalogue order as their sides
    // come in; a few loaded sides wait their turn at most.
    Loaded before;  // the old side of the table whose new side comes next
    agc::in_order<Loaded>(
        2 * pairs.size(), {}, 0, 2 * agc::kMaxWorkers, [&](std::size_t i) { return load(pairs[i / 2], int(i % 2)); },
        [&](std::size_t i, Loaded loaded) {
          if (i % 2 == 0) {
            before = std::move(loaded);
            return;
          }
          comparer.table(pairs[i / 2], before, loaded);
          before = Loaded{};
        });
    return comparer.end(sides[0].folder || sides[1].folder);
  } catch (const std::exception& e) {
    front.trouble(std::string("the comparison stopped: ") + e.what());
    return kTrouble;
  }
}
