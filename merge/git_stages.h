// What agc-merge asks of git to resolve the table workbooks that a merge
// left unmerged (a client or a hosted merge that runs no merge drivers):
// the paths and the blobs of their stages (1 the merge base, 2 ours, 3
// theirs), each stage's workbook as a file, and `git add` once a path is
// merged. git runs as a program of its own, its arguments handed over
// without a shell (platform::run_program), its standard error this
// program's, so that its own sentence ("fatal: not a git repository") shows.
//
// Errors: a function that can fail returns false and sets `*error` to one
// sentence naming what git was asked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "converter/catalogue.h"

namespace agc::merge {

// The most bytes a stage's blob may have: a larger workbook is no table's.
inline constexpr std::size_t kMaxBlobBytes = std::size_t{256} << 20;

// Stage numbers, as git numbers them.
enum Stage { kStageBase = 1, kStageOurs = 2, kStageTheirs = 3 };

// A path that git holds in several stages.
struct Unmerged {
  std::string path;      // from the work tree's top, "/" between folders, as git names it
  std::string stage[4];  // the blob of each stage, by Stage; empty where the stage is missing (no base:
                         // added on both sides; no ours or theirs: removed there)
  const CatalogueEntry* entry = nullptr;  // the table whose workbook the path's file name is
};

// The unmerged paths in the output of `git ls-files -u -z` ("mode blob
// stage\tpath" records, each ended by a NUL byte), in their order: only
// those whose file name is a table's workbook (DB_Task.xlsx) and whose
// stages are all regular files (no link, no submodule). False on a record
// that is not of that form.
bool parse_unmerged(std::string_view listing, std::vector<Unmerged>* out, std::string* error);

// The git work tree that the working directory lies in.
class GitWorkTree {
 public:
  // Finds the work tree's top (`git rev-parse --show-toplevel`).
  [[nodiscard]] bool open(std::string* error);
  const std::string& top() const { return top_; }
  // The file of `path` (as git names it, from the top) on this system.
  std::string file_of(std::string_view path) const;

  // The unmerged table workbooks (parse_unmerged) among `paths`, git's
  // pathspecs relative to the working directory as a user types them
  // (`git ls-files -u -- PATH...`); all of the work tree's when `paths` is
  // empty.
  [[nodiscard]] bool unmerged(const std::vector<std::string>& paths, std::vector<Unmerged>* out,
                              std::string* error) const;
  // The bytes of the blob `blob` (`git cat-file blob`), at most kMaxBlobBytes.
  [[nodiscard]] bool blob_bytes(const std::string& blob, std::string* bytes, std::string* error) const;
  // Writes the blob `blob` to the file `dest`, replacing it whole
  // (output/file_write.h).
  [[nodiscard]] bool blob_to_file(const std::string& blob, const std::string& dest, std::string* error) const;
  // Stages the work tree's file at `path` (`git add`), which resolves it.
  [[nodiscard]] bool stage_path(const std::string& path, std::string* error) const;

 private:
  std::string top_;
};

// The workbooks of an unmerged path's stages as files of their own, in a
// folder of the system's temporary folder that goes away with the object:
// base-DB_Task.xlsx, ours-DB_Task.xlsx, theirs-DB_Task.xlsx.
class StageFiles {
 public:
  StageFiles() = default;
  ~StageFiles();
  StageFiles(const StageFiles&) = delete;
  StageFiles& operator=(const StageFiles&) = delete;

  // Writes every stage that `unmerged` has.
  [[nodiscard]] bool write(const GitWorkTree& git, const Unmerged& unmerged, std::string* error);
  // The file of `stage`; empty where the path has no such stage.
  const std::string& file(Stage stage) const { return files_[stage]; }

 private:
  std::string folder_;
  std::string files_[4];
};

}  // namespace agc::merge
