// agc-diff: what a change to the tables changes for the servers. Compares
// two sides, each a workbook, a record file or a folder of either, as the
// records the servers would load, and exits as diff does: 0 the same, 1
// different, 2 trouble. `--text FILE` prints one side as text for a
// version-control textconv driver.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <new>
#include <optional>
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
    {"--quiet", "-q", "", "no line (no JSON entry) for a table that is the same"},
    {"--ignore-order", "", "", "rows that only moved are no difference"},
    {"--key", "", "TABLE=FIELD", "match the rows of TABLE (DB_Task) by FIELD rather than by its first field"},
    {"--no-color", "", "",
     "no ANSI colours (they are used only when standard output is a terminal and NO_COLOR is not set)"},
    {"--text", "", "",
     "the records of one workbook or record file (FILE) as text, one line a record, for a textconv driver; always "
     "exits 0"},
};

constexpr agc::tool::Description kTool{
    "agc-diff",
    "[--json | --markdown [--title TEXT] [--full-report WHERE]] [--quiet] [--ignore-order] [--key TABLE=FIELD]...\n"
    "[--no-color] OLD NEW\n--text FILE\n--version",
    "Compares the records the servers would load from two sides, each a workbook\n"
    "(DB_<Table>.xlsx, converted as agc converts it), a record file (DB_<Table>.dat) or a\n"
    "folder of either (tables matched by name; in a folder a workbook stands before a record\n"
    "file of the same table). Rows are matched by the table's first field (or --key's): a\n"
    "value unique on both sides matches its row, the rows of a value that repeats are\n"
    "aligned by content.\n",
    kOptions,
    "Exit status: 0 the same, 1 different, 2 trouble (a file that does not open or decode,\n"
    "a name outside the catalogue, two different tables, a usage error).\n",
    kTrouble,
};

enum class Format { kText, kJson, kMarkdown };

void print(std::string_view text) { platform::write_stdout(text); }

// Under --json, trouble that ends the run before a report (a usage error
// included) is also a document of its own on standard output.
void print_error_json(std::string_view message) {
  std::string text;
  agc::JsonDocument json(text);
  json.begin_object(agc::JsonDocument::Layout::kInline).member("error", message).member("status", kTrouble).end();
  json.finish();
  print(text);
  std::fflush(stdout);
}

// Standard output, as reports and texts write it.
class StandardOutput final : public Output {
 public:
  void write(std::string_view text) override { print(text); }
};

// The table files of a folder, by table: its workbook, else its record file.
bool tables_in(const std::string& dir, std::map<const agc::CatalogueEntry*, std::string>* paths, std::string* reason) {
  std::vector<std::string> names;
  if (!platform::list_files(dir, &names, reason)) return false;
  std::map<const agc::CatalogueEntry*, std::pair<std::string, Source>> found;
  for (const std::string& name : names) {
    const std::optional<TableFile> file = table_file(name);
    if (!file) continue;
    auto [at, fresh] = found.try_emplace(file->entry, name, file->source);
    if (!fresh && file->source == Source::kWorkbook) at->second = {name, file->source};
  }
  for (const auto& [entry, file] : found) (*paths)[entry] = agc::join_path(dir, file.first);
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

// One table to compare: its file on each side, empty where a side lacks it.
struct TablePair {
  const agc::CatalogueEntry* entry;
  std::string old_path, new_path;
};

// The side given as `path`: a file, or a folder.
struct Side {
  std::string path;
  bool folder = false;
  std::map<const agc::CatalogueEntry*, std::string> tables;  // a folder's
};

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
    result.table = pair.entry->record;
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
    report(result);
  }

  // Ends the report; returns the process status.
  int end(bool folders) {
    switch (format_) {
      case Format::kText:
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
  void report(const TableResult& result) {
    totals_.count(result.status);
    if (result.status == TableStatus::kTrouble) front_.trouble(result.error);
    switch (format_) {
      case Format::kText:
        text_table(result, options_, out_);
        break;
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

// The tables to compare, in catalogue order; or a sentence of trouble.
std::vector<TablePair> pairs_of(const Side& before, const Side& after, std::string& trouble) {
  auto file_table = [&](const Side& side) -> const agc::CatalogueEntry* {
    const std::optional<TableFile> file =
        table_file(std::string_view(side.path).substr(platform::file_name_start(side.path)));
    if (!file) trouble = side.path + ": not a table of the catalogue (DB_<Table>.xlsx or DB_<Table>.dat)";
    return file ? file->entry : nullptr;
  };
  auto in_folder = [](const Side& side, const agc::CatalogueEntry* entry) {
    auto it = side.tables.find(entry);
    return it == side.tables.end() ? std::string() : it->second;
  };
  std::vector<TablePair> pairs;
  if (!before.folder && !after.folder) {
    const agc::CatalogueEntry* a = file_table(before);
    const agc::CatalogueEntry* b = a ? file_table(after) : nullptr;
    if (a && b && a != b)
      trouble = "two different tables: " + std::string(a->record) + " (" + before.path + ") and " +
                std::string(b->record) + " (" + after.path + ")";
    if (trouble.empty()) pairs.push_back({a, before.path, after.path});
  } else if (!before.folder || !after.folder) {
    // A file against a folder: the folder's file of the same table.
    const Side& file = before.folder ? after : before;
    const Side& folder = before.folder ? before : after;
    if (const agc::CatalogueEntry* entry = file_table(file)) {
      const std::string other = in_folder(folder, entry);
      pairs.push_back(before.folder ? TablePair{entry, other, file.path} : TablePair{entry, file.path, other});
    }
  } else {
    for (const agc::CatalogueEntry& entry : agc::catalogue()) {
      TablePair pair{&entry, in_folder(before, &entry), in_folder(after, &entry)};
      if (!pair.old_path.empty() || !pair.new_path.empty()) pairs.push_back(std::move(pair));
    }
  }
  return pairs;
}

// --text: as a textconv driver, which must print something and succeed
// (a failing driver stops git's whole diff). The text is limited as agc
// limits a table's outputs; a file it cannot read, and whatever goes wrong
// while it is shown (running out of memory included), ends it with one line
// saying why, and the status is 0 all the same.
int print_text(const std::string& path) {
  // Said without building a string, which may be what cannot be had.
  auto say = [&](std::string_view why) {
    print("agc-diff: ");
    print(path);
    print(": ");
    print(why);
    print("\n");
  };
  try {
    agc::register_schemas();
    std::uint64_t size = 0;
    (void)platform::file_size(path, &size);  // loading says what is wrong with the file
    const Loaded loaded = load_file(path);
    if (loaded.ok()) {
      StandardOutput out;
      records_text(*loaded.records, agc::output_limit_for(size), out);
    } else {
      print("agc-diff: " + loaded.error + "\n");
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
  if (const auto forms = args->given_of({"--json", "--markdown", "--text"}); forms.size() > 1)
    return front.usage_error(std::string(forms[0]) + " and " + std::string(forms[1]) + " do not go together");
  const Format format = args->has("--json")       ? Format::kJson
                        : args->has("--markdown") ? Format::kMarkdown
                                                  : Format::kText;
  for (const std::string_view markdown_only : args->given_of({"--title", "--full-report"}))
    if (format != Format::kMarkdown) return front.usage_error(std::string(markdown_only) + " goes with --markdown");
  ReportOptions options;
  options.color = format == Format::kText && !args->has("--no-color") && agc::colours_wanted();
  options.quiet = args->has("--quiet");
  options.ignore_order = args->has("--ignore-order");
  const std::vector<std::string>& inputs = args->operands;
  // Trouble that ends the run before the report begins.
  auto fail = [&](const std::string& message) {
    front.trouble(message);
    if (format == Format::kJson) print_error_json(message);
    return kTrouble;
  };

  if (args->has("--text")) {
    if (inputs.size() != 1) return front.usage_error("--text takes one file");
    return print_text(inputs.front());
  }
  try {
    agc::register_schemas();
    if (inputs.size() != 2) return front.usage_error("two sides to compare, OLD and NEW");
    std::string key_error;
    const auto keys = key_fields(args->values("--key"), key_error);
    if (!keys) return front.usage_error(key_error);

    Side sides[2];
    for (int s = 0; s < 2; ++s) {
      Side& side = sides[s];
      side.path = inputs[static_cast<std::size_t>(s)];
      const platform::EntryKind kind = platform::entry_kind(side.path);
      if (kind == platform::EntryKind::kNothing) return fail("no such file or directory: " + side.path);
      side.folder = kind == platform::EntryKind::kFolder;
      if (!side.folder) continue;
      if (std::string reason; !tables_in(side.path, &side.tables, &reason))
        return fail("cannot list " + side.path + ": " + reason);
    }
    std::string trouble;
    const std::vector<TablePair> pairs = pairs_of(sides[0], sides[1], trouble);
    if (!trouble.empty()) return fail(trouble);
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
        2 * pairs.size(), {}, 0, 2 * agc::kMaxWorkers,
        [&](std::size_t i) {
          const TablePair& pair = pairs[i / 2];
          const std::string& path = i % 2 == 0 ? pair.old_path : pair.new_path;
          Loaded loaded = path.empty() ? Loaded{} : load_file(path);
          if (auto key = keys->find(pair.entry); loaded.ok() && key != keys->end()) loaded.records->key_by(key->second);
          return loaded;
        },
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
