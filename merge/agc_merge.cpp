// agc-merge: a three-way merge of a table's workbook, as a git merge driver
// runs it (agc-merge %O %A %B --name %P): the base both sides started from,
// ours and theirs, merged cell by cell as the servers load the values, the
// result in place of ours. Exits 0 merged cleanly, 1 merged with conflicts
// (marked in their cells), 2 trouble (nothing written).
#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/conflict_marker.h"
#include "common/json_document.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/tool.h"
#include "converter/catalogue.h"
#include "converter/schemas.h"
#include "diff/report.h"
#include "merge/git_stages.h"
#include "merge/merge.h"
#include "merge/package.h"
#include "output/file_write.h"
#include "platform/platform.h"

namespace {

using namespace agc::merge;

// These values are git's merge driver convention as well as the tool's exit status, and they rise
// with severity because report() takes the maximum over all tables. A clean table and a conflicted
// one give 1; one trouble among them makes the run 2.
constexpr int kClean = 0;
constexpr int kConflicted = 1;
constexpr int kTrouble = 2;

// main asks for these options by the same spelling through has(), value() and given_of(), so a
// renamed entry must be renamed there too. An empty third field marks a plain switch; a filled one
// names the value the option takes.
constexpr agc::tool::Option kOptions[] = {
    {"--name", "", "PATH", "the table's path (git's %P): its file name names the table"},
    {"--output", "-o", "OUT", "write the merged workbook (or folder) to OUT, not in place of OURS"},
    {"--dry-run", "-n", "", "write nothing; only report"},
    {"--labels", "", "OURS,BASE,THEIRS", "the sides' names in markers and reports (ours,base,theirs)"},
    {"--no-markers", "", "", "a conflicting cell keeps ours' value (the report lists it)"},
    {"--json", "", "", "the report as one JSON document on standard output"},
    {"--markdown", "", "", "the report in Markdown on standard output, for a pull request's comment"},
    {"--git-unmerged", "", "",
     "merge every unmerged table workbook of the git work tree (or the PATHs given) from git's stages"},
    {"--quiet", "-q", "", "no report on standard error of a clean merge"},
};

constexpr agc::tool::Description kTool{
    "agc-merge",
    "[OPTION]... BASE OURS THEIRS\n--git-unmerged [OPTION]... [PATH]...\n--version",
    "Merges two sides' changes to a table workbook (DB_<Table>.xlsx) since their base: rows\n"
    "matched by the table's first field, cells compared by the values the servers load (agc's\n"
    "own conversion); a cell changed on one side takes that side's, a cell changed on both to\n"
    "different values is a conflict, marked in the cell as\n"
    "  <<<< ours: 120 | base: 100 | theirs: 150 >>>>\n"
    "The merged workbook, ours' with its first worksheet (and shared strings) written anew,\n"
    "replaces OURS, once converted again and found to load as the merge of the records.\n"
    "BASE, OURS and THEIRS may be three folders: every table that differs is merged.\n"
    "As git's merge driver: git config merge.agc.driver \"agc-merge %O %A %B --name %P\".\n",
    kOptions,
    "Exit status: 0 merged cleanly, 1 merged with conflicts (written with their markers),\n"
    "2 trouble (nothing written: a file that does not convert, two tables, repeated keys, a\n"
    "change the merge does not make, a usage error).\n",
    kTrouble,
};

// The text report goes to standard error whichever format is chosen; kJson and kMarkdown add a
// document on standard output. main refuses both flags together, which is why one value is enough.
enum class Format { kText, kJson, kMarkdown };

// The merge member is handed to merge_workbooks as it is, and its labels also name the sides in
// the reports. The other fields steer only what this tool writes and prints.
struct Settings {
  Options merge;
  Format format = Format::kText;
  bool dry_run = false;
  bool quiet = false;
};

// One table's merge, and where its result goes.
struct Done {
  // Holds the result's bytes only until they are written. They are emptied afterwards, since each
  // Done is kept until the final report and a run may cover many tables.
  TableMerge merge;
  std::string written;  // the file written; empty when nothing was
};

// Gives, for one change from ours and two from theirs, "3 changes merged (2 from theirs, 1 from
// ours)". Conflicts are not part of the sum; summary() puts their number in front.
std::string counts(const TableMerge& m, const agc::SideLabels& labels) {
  const std::size_t changes = m.from_ours + m.from_theirs;
  return agc::plural(changes, "change", "changes") + " merged (" + std::to_string(m.from_theirs) + " from " +
         labels.theirs + ", " + std::to_string(m.from_ours) + " from " + labels.ours + ")";
}

// Puts a visible placeholder where a side's text is empty, so that a line never ends in a bare
// label. The JSON report does not use this and gives the empty text itself.
std::string side_text(std::string_view text) { return text.empty() ? std::string(agc::kEmptyCell) : std::string(text); }

// A conflict's line: "Id 1003 F5 TargetTimes: base 5, ours 8, theirs 6".
std::string conflict_line(const Conflict& c, const agc::SideLabels& labels) {
  // An order conflict concerns the sheet as a whole, so it is answered before the key, column and
  // cells are used.
  if (c.kind == ConflictKind::kOrder)
    return "the rows' order: both sides moved rows, differently; " + labels.ours + "' order kept";
  // Each side's text, and its cell where that side has the row elsewhere
  // than the merged sheet does.
  auto side = [&](Side s, const std::string& label) {
    std::string part = label + " " + side_text(c.text[s]);
    // With the merged cell F5 and theirs at F7, the part reads "theirs 6 (F7)". A side with no
    // cell, or with the same one, gets no parenthesis.
    if (!c.cell[s].empty() && c.cell[s] != c.merged) part += " (" + c.cell[s] + ")";
    return part;
  };
  return c.key + " " + c.merged + " " + c.column + ": " + side(kBase, labels.base) + ", " + side(kOurs, labels.ours) +
         ", " + side(kTheirs, labels.theirs);
}

// Each outcome's line starts with the table's name and ": ". print_markdown cuts exactly that
// prefix off to set the name in bold, so a change to it here must be made there too.
std::string summary(const TableMerge& m, const agc::SideLabels& labels) {
  switch (m.outcome) {
    case Outcome::kClean:
      // A result taken whole from one side is told first, because a count of merged changes would
      // say less than that the file is simply ours or theirs.
      if (m.taken == kOurs) return m.table + ": merged cleanly, " + labels.ours + " unchanged";
      if (m.taken == kTheirs) return m.table + ": merged cleanly, " + labels.theirs + " taken whole";
      return m.table + ": merged cleanly, " + counts(m, labels);
    case Outcome::kConflicts:
      return m.table + ": " + agc::plural(m.conflicts.size(), "conflict", "conflicts") + ", " + counts(m, labels);
    case Outcome::kTrouble:
      return m.table + ": " + m.trouble;
  }
  return m.table;
}

// Maps anything that is neither clean nor conflicted to kTrouble, so an unexpected outcome cannot
// end as success.
int status_of(const TableMerge& m) {
  return m.outcome == Outcome::kClean ? kClean : m.outcome == Outcome::kConflicts ? kConflicted : kTrouble;
}

// These words are values in the JSON report, which scripts may compare, so they are kept apart
// from the prose of the text report. The switch has no default, which lets a compiler warn when a
// kind is added without a word.
std::string_view kind_id(ConflictKind kind) {
  switch (kind) {
    case ConflictKind::kCell:
      return "cell";
    case ConflictKind::kRemovedChanged:
      return "removed_and_changed";
    case ConflictKind::kAddedBoth:
      return "added_on_both";
    case ConflictKind::kOrder:
      return "order";
  }
  return "";
}

// The word under a table's "status" in the JSON report. The document's last member is also called
// "status", but holds the numeric exit status of the run.
std::string_view outcome_id(Outcome outcome) {
  return outcome == Outcome::kClean ? "merged" : outcome == Outcome::kConflicts ? "conflicts" : "trouble";
}

// Writes to standard error only, leaving standard output to the JSON or Markdown document. Quiet
// drops clean merges together with their notes; conflicts and trouble are still told.
void print_text(const std::vector<Done>& done, const Settings& settings, const agc::tool::Front& front) {
  for (const Done& d : done) {
    const TableMerge& m = d.merge;
    if (m.outcome == Outcome::kTrouble) {
      front.trouble(summary(m, settings.merge.labels));
      continue;
    }
    if (settings.quiet && m.outcome == Outcome::kClean) continue;
    std::string text = summary(m, settings.merge.labels) + "\n";
    for (const Conflict& c : m.conflicts) text += conflict_line(c, settings.merge.labels) + "\n";
    for (const std::string& note : m.notes) text += "note: " + note + "\n";
    platform::write_stderr(text);
  }
}

// The status is passed in rather than worked out again, so that the document and the process's
// exit status agree. The whole document is built in memory and written once, after finish().
void print_json(const std::vector<Done>& done, const Settings& settings, int status) {
  std::string out;
  agc::JsonDocument json(out);
  using Layout = agc::JsonDocument::Layout;
  const agc::SideLabels& labels = settings.merge.labels;
  json.begin_object();
  json.key("labels")
      .begin_object(Layout::kInline)
      .member("ours", labels.ours)
      .member("base", labels.base)
      .member("theirs", labels.theirs)
      .end();
  json.key("tables").begin_array();
  for (const Done& d : done) {
    const TableMerge& m = d.merge;
    json.begin_object().member("table", m.table).member("status", outcome_id(m.outcome));
    // A table in trouble carries only its reason. Its object must be closed here, because the
    // continue skips the closing calls at the end of the loop.
    if (m.outcome == Outcome::kTrouble) {
      json.member("trouble", m.trouble).end();
      continue;
    }
    // The casts give the counts one fixed type, whatever std::size_t is on the platform.
    json.member("from_ours", static_cast<std::uint64_t>(m.from_ours))
        .member("from_theirs", static_cast<std::uint64_t>(m.from_theirs));
    // Absent after a dry run, and also when ours was already the result in place, so a missing
    // member does not mean that the merge failed.
    if (!d.written.empty()) json.member("written", d.written);
    json.key("conflicts").begin_array();
    for (const Conflict& c : m.conflicts) {
      json.begin_object(Layout::kInline).member("kind", kind_id(c.kind));
      // An order conflict has no key, column or cells, so its object holds the kind alone.
      if (c.kind != ConflictKind::kOrder) {
        json.member("key", c.key).member("column", c.column).member("cell", c.merged);
        // Indexed by Side, so the names must stand in the order of that enum's values: base, ours,
        // theirs.
        static constexpr std::string_view names[3] = {"base", "ours", "theirs"};
        for (Side side : {kBase, kOurs, kTheirs}) {
          json.key(names[side]).begin_object(Layout::kInline);
          // Null tells that the side has no cell for this conflict, which an empty "text" alone
          // could not: a cell that exists may be empty too.
          if (c.cell[side].empty())
            json.key("cell").null();
          else
            json.member("cell", c.cell[side]);
          json.member("text", c.text[side]).end();
        }
      }
      json.end();
    }
    json.end().key("notes").begin_array(Layout::kInline);
    for (const std::string& note : m.notes) json.value(note);
    // The first end() closes the notes, the second the table's object.
    json.end().end();
  }
  json.end().member("status", status).end();
  json.finish();
  platform::write_stdout(out);
}

// A Markdown table cell: one line, its bars escaped.
std::string md(std::string_view text) {
  // A bar would start a new column and a line break would end the row. "a|b", a newline and "c"
  // become "a\|b c"; a carriage return followed by a newline becomes two spaces.
  std::string out;
  for (char c : text) {
    if (c == '|')
      out += "\\|";
    else if (c == '\n' || c == '\r')
      out += ' ';
    else
      out += c;
  }
  return out;
}

// What a Markdown report may take is what agc-diff's may (a pull request's
// comment holds 65,536 characters), counted here in bytes, which are never
// fewer; the rest of the conflicts are counted.
using agc::diff::kMarkdownBudget;

// Builds one document for all tables in a single string, so the budget is shared: a table with
// many conflicts leaves less room for the rows and notes of those after it.
void print_markdown(const std::vector<Done>& done, const Settings& settings) {
  const agc::SideLabels& labels = settings.merge.labels;
  std::string out;
  std::size_t conflicted = 0, trouble = 0;
  for (const Done& d : done) {
    // A bool adds 0 or 1. Both totals are needed before the heading, hence a pass of their own
    // ahead of the tables.
    conflicted += d.merge.outcome == Outcome::kConflicts;
    trouble += d.merge.outcome == Outcome::kTrouble;
  }
  out += "### agc-merge: ";
  if (done.empty())
    out += "nothing to merge\n";
  else if (conflicted == 0 && trouble == 0)
    out += "merges cleanly\n";
  else
    out += agc::plural(conflicted, "table", "tables") + " with conflicts, " + agc::plural(trouble, "table", "tables") +
           " not merged\n";
  for (const Done& d : done) {
    const TableMerge& m = d.merge;
    // Skips the name and the ": " that summary() put in front, as the name already stands in bold.
    // For a table "T" the text is taken from index 3.
    out += "\n**" + m.table + "**: " + md(summary(m, labels).substr(m.table.size() + 2)) + "\n";
    // The table's header is written only if at least one conflict has a row to show. Order
    // conflicts have none and follow below as list items.
    const bool cells = std::any_of(m.conflicts.begin(), m.conflicts.end(),
                                   [](const Conflict& c) { return c.kind != ConflictKind::kOrder; });
    if (cells) {
      out += "\n| row | cell | column | " + md(labels.base) + " | " + md(labels.ours) + " | " + md(labels.theirs) +
             " |\n|---|---|---|---|---|---|\n";
      std::size_t left_out = 0;
      for (const Conflict& c : m.conflicts) {
        if (c.kind == ConflictKind::kOrder) continue;
        auto side = [&](Side s) {
          std::string part = md(side_text(c.text[s]));
          if (!c.cell[s].empty() && c.cell[s] != c.merged) part += " (" + c.cell[s] + ")";
          return part;
        };
        std::string line = "| " + md(c.key) + " | " + c.merged + " | " + md(c.column) + " | " + side(kBase) + " | " +
                           side(kOurs) + " | " + side(kTheirs) + " |\n";
        // The line is measured before it is added, so a row is shown whole or not at all and the
        // Markdown table stays well formed. The loop goes on after a row that does not fit: a
        // shorter one may still find room, and the others must be counted.
        if (out.size() + line.size() > kMarkdownBudget) {
          ++left_out;
          continue;
        }
        out += line;
      }
      if (left_out > 0)
        out += "\n" + agc::plural(left_out, "more conflict", "more conflicts") +
               " not shown here (a comment holds so much): `agc-merge --json` lists every one\n";
    }
    for (const Conflict& c : m.conflicts)
      if (c.kind == ConflictKind::kOrder) out += "\n- " + md(conflict_line(c, labels)) + "\n";
    std::size_t notes_left_out = 0;
    for (const std::string& note : m.notes) {
      // Notes draw on what the conflict rows have left of the same budget, and are counted in the
      // same way when left out.
      if (out.size() + note.size() > kMarkdownBudget) {
        ++notes_left_out;
        continue;
      }
      out += "\n- note: " + md(note) + "\n";
    }
    if (notes_left_out > 0) out += "\n- " + agc::plural(notes_left_out, "more note", "more notes") + " not shown\n";
  }
  platform::write_stdout(out);
}

// The table a workbook's file name names, or null.
const agc::CatalogueEntry* table_named(std::string_view path) {
  // Looks at the file name alone: for "data/DB_Item.xlsx" the part looked up is "DB_Item.xlsx".
  // The folders in front play no role, so git's full path can be passed as it is.
  return agc::entry_of_file(path.substr(platform::file_name_start(path)), ".xlsx");
}

// Writes a merged table's result to `out` (unless it is ours' own bytes,
// already there).
bool write_result(Done& done, const std::string& ours, const std::string& out, std::string* error) {
  // The paths are compared as text. If ours is the result but --output names another place, its
  // bytes are still written there; only ours onto itself is skipped, and then `written` stays
  // empty.
  if (done.merge.taken == kOurs && out == ours) return true;
  agc::DiskWriter writer;
  if (!writer.write_whole(out, done.merge.bytes, error)) return false;
  done.written = out;
  return true;
}

// Merges one table and writes its result, for a single workbook and for each table of a folder
// alike. Failure comes back inside the Done rather than as an error, so a folder run goes on with
// its other tables.
Done merge_one(const agc::CatalogueEntry& entry, const std::string& base, const std::string& ours,
               const std::string& theirs, const std::string& out, const Settings& settings) {
  Done done{merge_workbooks(entry, base, ours, theirs, settings.merge), {}};
  // Nothing may be written for a table in trouble, and a dry run stops at the same point with the
  // outcome already known for the report.
  if (done.merge.outcome == Outcome::kTrouble || settings.dry_run) return done;
  std::string error;
  if (!write_result(done, ours, out, &error)) {
    // A failed write overrides even a clean merge: the reports then show the reason instead of the
    // counts, and the exit status becomes 2.
    done.merge.outcome = Outcome::kTrouble;
    done.merge.trouble = error;
  }
  done.merge.bytes = std::string();
  return done;
}

// The table workbooks of a folder, by table.
bool workbooks_in(const std::string& dir, std::map<const agc::CatalogueEntry*, std::string>* found,
                  std::string* reason) {
  std::vector<std::string> names;
  if (!platform::list_files(dir, &names, reason)) return false;
  for (const std::string& name : names)
    if (const agc::CatalogueEntry* entry = agc::entry_of_file(name, ".xlsx"))
      (*found)[entry] = agc::join_path(dir, name);
  return true;
}

// Under --json, trouble that ends the run before its report (a usage error
// included) is also a document of its own on standard output.
void print_error_json(std::string_view message) { agc::tool::print_error_json(message, kTrouble); }

// The common end of the single, folder and git runs. The worst table decides the status, which is
// fixed before printing because the JSON document contains it.
int report(const std::vector<Done>& done, const Settings& settings, const agc::tool::Front& front) {
  int status = kClean;
  for (const Done& d : done) status = std::max(status, status_of(d.merge));
  print_text(done, settings, front);
  if (settings.format == Format::kJson) print_json(done, settings, status);
  if (settings.format == Format::kMarkdown) print_markdown(done, settings);
  return status;
}

}  // namespace

// Checks the options, then takes one of three ways: git's unmerged paths, three folders or three
// workbooks. Each collects Done entries and ends in report(). Trouble with one table is kept in
// its entry and the run goes on; trouble with the run as a whole goes through fail(), which
// returns without a report of the tables.
int main(int argc, char** argv) {
  agc::tool::Front front(kTool, argc, argv);
  // Has to come before parse(), since parse() itself may meet the usage error, at a point where no
  // parsed options exist to tell whether JSON was wanted.
  if (front.mentions("--json")) front.on_usage_error(print_error_json);
  int status = 0;
  const std::optional<agc::tool::Arguments> args = front.parse(&status);
  // No arguments means that the run is over, with the status that parse() has set.
  if (!args) return status;
  if (const auto forms = args->given_of({"--json", "--markdown"}); forms.size() > 1)
    return front.usage_error(std::string(forms[0]) + " and " + std::string(forms[1]) + " do not go together");
  if (const auto both = args->given_of({"--dry-run", "--output"}); both.size() > 1)
    return front.usage_error("--dry-run and --output do not go together");
  Settings settings;
  settings.format = args->has("--json") ? Format::kJson : args->has("--markdown") ? Format::kMarkdown : Format::kText;
  settings.dry_run = args->has("--dry-run");
  settings.quiet = args->has("--quiet");
  settings.merge.markers = !args->has("--no-markers");
  if (const auto labels = args->value("--labels")) {
    std::vector<std::string> parts;
    std::string_view rest = *labels;
    // Each turn takes the text before a comma and then drops it with the comma. For "mine,old,new"
    // the loop adds "mine" and "old", and "new" is left for the line after it. "mine,,new" gives
    // an empty middle part and is refused below.
    for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1))
      parts.emplace_back(rest.substr(0, comma));
    parts.emplace_back(rest);
    if (parts.size() != 3 || std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); }))
      return front.usage_error("--labels takes three names, OURS,BASE,THEIRS");
    // The order here is ours, base, theirs, unlike the operands, which start with the base.
    settings.merge.labels = {parts[0], parts[1], parts[2]};
  }
  const std::vector<std::string>& inputs = args->operands;
  // Trouble that ends the run before its report.
  auto fail = [&](const std::string& message) {
    // Told on standard error in any case; under --json the same message also becomes a document,
    // so that a reader of standard output does not get an empty stream.
    front.trouble(message);
    if (settings.format == Format::kJson) print_error_json(message);
    return kTrouble;
  };
  try {
    // Done once, before either mode looks up or converts a table, and inside the try so that an
    // exception from it is reported as trouble.
    agc::register_schemas();
    std::vector<Done> done;
    if (args->has("--git-unmerged")) {
      if (args->has("--output") || args->has("--name"))
        return front.usage_error("--git-unmerged writes into the work tree: no --output or --name");
      std::string error;
      GitWorkTree git;
      std::vector<Unmerged> unmerged;
      // The second call depends on the first having opened the work tree; the short circuit keeps
      // it from running otherwise, and either failure leaves its reason in `error`.
      if (!git.open(&error) || !git.unmerged(inputs, &unmerged, &error)) {
        return fail(error);
      }
      for (const Unmerged& u : unmerged) {
        const std::string work_file = git.file_of(u.path);
        Done d;
        d.merge.table = std::string(u.entry->record);
        // A path removed on one side, or added on both, has no three sides
        // to merge: git's own resolution (git add or git rm) is the user's.
        std::string missing;
        if (u.stage[kStageBase].empty()) missing = "no base (added on both sides)";
        if (u.stage[kStageOurs].empty()) missing = "removed in " + settings.merge.labels.ours;
        if (u.stage[kStageTheirs].empty()) missing = "removed in " + settings.merge.labels.theirs;
        StageFiles stages;
        // The stages are written out only when all three exist. An empty `missing` in the message
        // below therefore means that writing them failed, and `error` holds the reason.
        if (!missing.empty() || !stages.write(git, u, &error)) {
          d.merge.trouble = u.path + ": " + (missing.empty() ? error : missing + ": a merge needs all three sides");
          done.push_back(std::move(d));
          continue;
        }
        // The merge reads the sides from the files that `stages` has written, so that object has
        // to stay in scope until this call is done.
        d.merge = merge_workbooks(*u.entry, stages.file(kStageBase), stages.file(kStageOurs), stages.file(kStageTheirs),
                                  settings.merge);
        if (d.merge.outcome != Outcome::kTrouble && !settings.dry_run) {
          agc::DiskWriter writer;
          // Written even when ours is the result, without the shortcut of write_result(): the
          // sides came from git's stages, so the work tree's file may hold something else.
          if (!writer.write_whole(work_file, d.merge.bytes, &error)) {
            d.merge.outcome = Outcome::kTrouble;
            d.merge.trouble = error;
          } else {
            d.written = work_file;
            // Staging marks the path as resolved, so it waits for a successful write and is done
            // for a clean merge only. A path with conflicts stays unmerged in git until the user
            // has settled its markers. If staging fails, the merged file remains written and the
            // message says so.
            if (d.merge.outcome == Outcome::kClean && !git.stage_path(u.path, &error)) {
              d.merge.outcome = Outcome::kTrouble;
              d.merge.trouble = "merged into " + work_file + ", but not staged: " + error;
            }
          }
        }
        d.merge.bytes = std::string();
        done.push_back(std::move(d));
      }
      // The text report prints nothing for an empty list, so this line tells that the run found no
      // work. The JSON and Markdown documents show it themselves.
      if (unmerged.empty() && settings.format == Format::kText && !settings.quiet)
        platform::write_stderr("no unmerged table workbook\n");
      return report(done, settings, front);
    }

    if (inputs.size() != 3) return front.usage_error("three sides to merge: BASE OURS THEIRS");
    const std::string& base = inputs[0];
    const std::string& ours = inputs[1];
    const std::string& theirs = inputs[2];
    // Without --output the result replaces ours, as git expects of a merge driver. With three
    // folders this is a folder, and each table's target is worked out from it.
    const std::string out = args->value("--output").value_or(ours);
    int folders = 0;
    for (const std::string& side : inputs) {
      const platform::EntryKind kind = platform::entry_kind(side);
      if (kind == platform::EntryKind::kNothing) {
        return fail("no such file or directory: " + side);
      }
      // Adds 1 for a folder, so only 0 and 3 are consistent; 1 or 2 means workbooks and folders
      // were mixed.
      folders += kind == platform::EntryKind::kFolder;
    }
    if (folders != 0 && folders != 3) return front.usage_error("three workbooks or three folders, not both");
    if (folders == 3) {
      if (args->has("--name")) return front.usage_error("--name names one table: not with folders");
      // Indexed as the operands are: 0 base, 1 ours, 2 theirs. The same numbers serve in `has` and
      // same_as() below.
      std::map<const agc::CatalogueEntry*, std::string> found[3];
      std::string reason;
      for (int s = 0; s < 3; ++s)
        if (!workbooks_in(inputs[static_cast<std::size_t>(s)], &found[s], &reason)) {
          return fail("cannot list " + inputs[static_cast<std::size_t>(s)] + ": " + reason);
        }
      // Three folders without a table's workbook are three wrong folders,
      // not a merge with nothing to do.
      if (found[0].empty() && found[1].empty() && found[2].empty())
        return fail("no table workbook (DB_<Table>.xlsx) in " + base + ", " + ours + " or " + theirs);
      // Walking the catalogue gives the report a stable order. The maps are sorted by the entries'
      // addresses, which say nothing about the tables.
      for (const agc::CatalogueEntry& entry : agc::catalogue()) {
        // Looks up by address, which works because the keys are pointers to the catalogue's own
        // entries. This also means that the loop must take each entry by reference, not as a copy.
        const bool has[3] = {found[0].count(&entry) != 0, found[1].count(&entry) != 0, found[2].count(&entry) != 0};
        if (!has[0] && !has[1] && !has[2]) continue;
        if (!(has[0] && has[1] && has[2])) {
          // A table not on every side: taken where only one side touched
          // it, else told.
          Done d;
          d.merge.table = std::string(entry.record);
          bool same = false;
          std::string error;
          // False means either that the files differ or that they could not be compared; `error`
          // tells which. It has to be called before `error` is tested, as the two branches that
          // skip a table do.
          auto same_as = [&](int a, int b) {
            return same_files(found[a][&entry], found[b][&entry], &same, &error) && same;
          };
          if (!has[0] && !has[1]) {  // added by theirs
            d.merge.outcome = Outcome::kClean;
            d.merge.taken = kTheirs;
            if (!settings.dry_run) {
              const std::string target =
                  agc::join_path(args->has("--output") ? out : ours, std::string(entry.record) + ".xlsx");
              // Nothing is merged here: theirs' file is read and written as it is. The empty path
              // for ours cannot match the shortcut in write_result(), which applies only when ours
              // was taken.
              if (!read_file(found[2][&entry], &d.merge.bytes, &error) || !write_result(d, "", target, &error)) {
                d.merge.outcome = Outcome::kTrouble;
                d.merge.trouble = error;
              }
              d.merge.bytes = std::string();
            }
          } else if (!has[0] && has[1] && has[2]) {
            // Both sides added the same file, so ours already has what a merge would give and the
            // table is left out of the report.
            if (same_as(1, 2)) continue;
            d.merge.trouble = error.empty() ? "added on both sides, apart: a merge needs a base" : error;
          } else if (has[0] && !has[1] && has[2]) {
            if (same_as(0, 2)) continue;  // removed by ours, and theirs left it
            d.merge.trouble = error.empty() ? "removed in " + settings.merge.labels.ours + ", changed in " +
                                                  settings.merge.labels.theirs
                                            : error;
          } else if (has[0] && has[1] && !has[2]) {
            // A table that theirs removed is reported even if ours never changed it, because this
            // tool deletes no files and the user has to do it.
            d.merge.trouble = error.empty() ? "removed in " + settings.merge.labels.theirs +
                                                  (same_as(0, 1) ? ": remove it by hand (a merge removes no file)"
                                                                 : ", changed in " + settings.merge.labels.ours)
                                            : error;
          } else {
            continue;  // ours' own, or removed by both, or by ours alone
          }
          done.push_back(std::move(d));
          continue;
        }
        // Keeps the file name that ours uses, and changes only the folder when --output is given.
        const std::string target =
            args->has("--output")
                ? agc::join_path(out, found[1][&entry].substr(platform::file_name_start(found[1][&entry])))
                : found[1][&entry];
        Done d = merge_one(entry, found[0][&entry], found[1][&entry], found[2][&entry], target, settings);
        // Left out of the report so that it lists only tables with something to tell. If this
        // holds for all of them, the Markdown report says "nothing to merge".
        if (d.merge.outcome == Outcome::kClean && d.merge.taken == kOurs) continue;  // theirs changed nothing
        done.push_back(std::move(d));
      }
      return report(done, settings, front);
    }

    // The table: --name's, else the one the files' names name.
    const agc::CatalogueEntry* entry = nullptr;
    if (const auto name = args->value("--name")) {
      entry = table_named(*name);
      if (!entry) {
        return fail(*name + ": not a table workbook of the catalogue (DB_<Table>.xlsx)");
      }
    } else {
      // A side whose name fits no table is passed over, since git hands a merge driver temporary
      // file names; one usable name is enough. Two names for different tables are refused, as the
      // sides would then be matched by the wrong first field.
      for (const std::string& side : {ours, base, theirs}) {
        const agc::CatalogueEntry* named = table_named(side);
        if (!named) continue;
        if (entry && named != entry) {
          return fail("the sides name two tables, " + std::string(entry->record) + " and " +
                      std::string(named->record) + ": --name says which");
        }
        entry = named;
      }
      if (!entry) {
        return fail("no side's file name names a table workbook (DB_<Table>.xlsx): --name says which");
      }
    }
    done.push_back(merge_one(*entry, base, ours, theirs, out, settings));
    return report(done, settings, front);
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, to give a plain message in place of the
    // library's own text.
    return fail("out of memory");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
