#include "merge/git_stages.h"

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "output/file_write.h"
#include "platform/platform.h"

namespace agc::merge {
namespace {

// What git's answers other than a blob may take: a work tree's top, and the
// unmerged paths of the largest merge.
constexpr std::size_t kMaxListingBytes = std::size_t{64} << 20;

// Runs `git ARGS...`; `what` names it in an error ("git ls-files -u").
bool run_git(std::vector<std::string> args, std::string_view what, std::size_t max_bytes, std::string* output,
             std::string* error) {
  args.insert(args.begin(), "git");
  int status = 0;
  std::string reason;
  if (!platform::run_program(args, output, &status, &reason, max_bytes)) {
    *error = "cannot run " + std::string(what) + ": " + reason;
    return false;
  }
  if (status != 0) {
    *error = std::string(what) + " failed (exit status " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

// An object name as git writes it: 40 hex digits (SHA-1) or 64 (SHA-256).
bool is_object_name(std::string_view name) {
  if (name.size() != 40 && name.size() != 64) return false;
  for (const char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A regular file's mode in git's index, executable or not.
bool regular_file_mode(std::string_view mode) { return mode == "100644" || mode == "100755"; }

std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

bool parse_unmerged(std::string_view listing, std::vector<Unmerged>* out, std::string* error) {
  std::vector<Unmerged> paths;
  std::vector<bool> regular;  // by paths' index: every stage a regular file
  while (!listing.empty()) {
    const std::size_t end = listing.find('\0');
    const std::string_view record = listing.substr(0, end);
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
    // "mode SP blob SP stage TAB path": the path, which may hold any byte
    // but NUL, comes after the first tab.
    const std::size_t tab = record.find('\t');
    const std::size_t first = record.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : record.find(' ', first + 1);
    if (tab == std::string_view::npos || second == std::string_view::npos || second > tab || tab != second + 2 ||
        record[second + 1] < '1' || record[second + 1] > '3' || tab + 1 == record.size() ||
        !is_object_name(record.substr(first + 1, second - first - 1))) {
      *error = "git ls-files -u gave a record of an unknown form: \"" +
               std::string(record.substr(0, platform::utf8_cut(record, 200))) + "\"";
      return false;
    }
    const std::string_view path = record.substr(tab + 1);
    const int stage = record[second + 1] - '0';
    // git lists a path's stages one after the other.
    if (paths.empty() || paths.back().path != path) {
      paths.push_back(Unmerged{std::string(path), {}, nullptr});
      regular.push_back(true);
    }
    Unmerged& unmerged = paths.back();
    unmerged.stage[stage] = std::string(record.substr(first + 1, second - first - 1));
    if (!regular_file_mode(record.substr(0, first))) regular.back() = false;
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string_view name = std::string_view(paths[i].path).substr(paths[i].path.rfind('/') + 1);
    paths[i].entry = entry_of_file(name, ".xlsx");
    if (paths[i].entry && regular[i]) out->push_back(std::move(paths[i]));
  }
  return true;
}

bool GitWorkTree::open(std::string* error) {
  std::string output;
  if (!run_git({"rev-parse", "--show-toplevel"}, "git rev-parse --show-toplevel", 1 << 16, &output, error))
    return false;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  if (output.empty()) {
    *error = "git rev-parse --show-toplevel named no work tree (a bare repository?)";
    return false;
  }
  top_ = std::move(output);
  return true;
}

std::string GitWorkTree::file_of(std::string_view path) const {
  std::string file = top_;
  file += '/';
  file += path;
#ifdef _WIN32
  for (char& c : file)
    if (c == '/') c = platform::kSeparator;
#endif
  return file;
}

bool GitWorkTree::unmerged(const std::vector<std::string>& paths, std::vector<Unmerged>* out,
                           std::string* error) const {
  // Pathspecs are read from the working directory, as the user typed them;
  // without any, the whole work tree is listed from its top. The paths
  // listed are the top's either way (--full-name).
  std::vector<std::string> args;
  if (paths.empty()) args = {"-C", top_};
  for (const char* arg : {"ls-files", "-u", "-z", "--full-name", "--"}) args.emplace_back(arg);
  args.insert(args.end(), paths.begin(), paths.end());
  std::string listing;
  return run_git(std::move(args), "git ls-files -u", kMaxListingBytes, &listing, error) &&
         parse_unmerged(listing, out, error);
}

bool GitWorkTree::blob_bytes(const std::string& blob, std::string* bytes, std::string* error) const {
  if (!is_object_name(blob)) {
    *error = "\"" + blob + "\" is no git object name";
    return false;
  }
  return run_git({"-C", top_, "cat-file", "blob", blob}, "git cat-file blob " + blob, kMaxBlobBytes, bytes, error);
}

bool GitWorkTree::blob_to_file(const std::string& blob, const std::string& dest, std::string* error) const {
  std::string bytes;
  if (!blob_bytes(blob, &bytes, error)) return false;
  DiskWriter files;
  return files.write_whole(dest, bytes, error);
}

bool GitWorkTree::stage_path(const std::string& path, std::string* error) const {
  // Literal: a path is a file's name, never a pattern.
  std::string output;
  return run_git({"--literal-pathspecs", "-C", top_, "add", "--", path}, "git add " + path, 1 << 16, &output, error);
}

StageFiles::~StageFiles() {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(std::u8string(folder_.begin(), folder_.end())), ignored);
}

bool StageFiles::write(const GitWorkTree& git, const Unmerged& unmerged, std::string* error) {
  std::error_code failed;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(failed);
  if (failed) {
    *error = "no temporary folder for the stages of " + unmerged.path + ": " + failed.message();
    return false;
  }
  // A fresh folder of this process's own.
  for (int attempt = 0; folder_.empty(); ++attempt) {
    std::uint64_t unique = 0;
    (void)platform::random_number(&unique);
    const std::filesystem::path folder = temp / ("agc-merge-" + std::to_string(platform::process_id()) + "-" +
                                                 std::to_string(unique % 1000000007u) + "-" + std::to_string(attempt));
    if (std::filesystem::create_directory(folder, failed)) {
      folder_ = utf8_of(folder);
    } else if (failed || attempt == 100) {
      *error = "cannot make a folder for the stages of " + unmerged.path + " in " + utf8_of(temp) + ": " +
               (failed ? failed.message() : "every name is taken");
      return false;
    }
  }
  static constexpr const char* kPrefix[4] = {"", "base-", "ours-", "theirs-"};
  for (int stage = kStageBase; stage <= kStageTheirs; ++stage) {
    if (unmerged.stage[stage].empty()) continue;
    const std::string name = std::string(kPrefix[stage]) +
                             std::string(unmerged.entry ? unmerged.entry->record : std::string_view("stage")) + ".xlsx";
    const std::string file = folder_ + platform::kSeparator + name;
    if (!git.blob_to_file(unmerged.stage[stage], file, error)) return false;
    files_[stage] = file;
  }
  return true;
}

}  // namespace agc::merge
