// Test fixtures: packages (package.h), temporary folders, files, and where
// the samples and the corpus are.
#pragma once

#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/console.h"
#include "converter/table_conversion.h"
#include "tests/package.h"
#include "xlsx/cell_names.h"

namespace agc::testing {

// Whether permission bits stop this process from reading or writing: not
// for the superuser, and not on Windows, where they are no access control.
inline bool permission_bits_apply() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() != 0;
#endif
}

// The system's reason for a missing file, where it is known in advance
// (Windows words it in the user's language).
#ifdef _WIN32
inline constexpr const char* kNoSuchFile = "";
#else
inline constexpr const char* kNoSuchFile = "No such file or directory";
#endif

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    static std::atomic<unsigned> made{0};
    for (;;) {
      const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
      path_ = std::filesystem::temp_directory_path() /
              ("agc-test-" + std::to_string(now) + "-" + std::to_string(made.fetch_add(1)));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// <sheetData> rows of a sheet large enough to be inflated on a second thread
// and converted on the row pipe's: two header rows, then `rows` data rows of
// `cells` numbered cells each, then `tail`.
inline std::string large_sheet_rows(int rows = 60000, int cells = 5, const std::string& tail = "") {
  std::string out;
  out.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cells) * 24 + tail.size() + 64);
  for (int r = 1; r <= rows + 2; ++r) {
    const std::string n = std::to_string(r);
    out += "<row r=\"" + n + "\">";
    for (int c = 0; c < cells; ++c) {
      out += "<c r=\"";
      out += static_cast<char>('A' + c);
      out += n + "\"><v>" + std::to_string(r * 10 + c) + "</v></c>";
    }
    out += "</row>";
  }
  return out + tail;
}

// One stored row numbered `r` of a worksheet part, its cells from column A
// on. An empty text stores no cell; a number is stored as a number, anything
// else as an inline string, kept as it stands (white space included).
inline std::string sheet_row(int r, const std::vector<std::string>& texts) {
  auto numeric = [](const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789+-.E") == std::string::npos;
  };
  std::string xml = "<row r=\"" + std::to_string(r) + "\">";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].empty()) continue;
    const std::string ref = xlsx::cell_name(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(r));
    if (numeric(texts[i]))
      xml += "<c r=\"" + ref + "\"><v>" + texts[i] + "</v></c>";
    else
      xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + texts[i] + "</t></is></c>";
  }
  return xml + "</row>";
}

// `text` as a worksheet's XML holds it, for sheet_row(): &, < and > as
// entities.
inline std::string xml_text(const std::string& text) {
  std::string xml;
  for (const char c : text) {
    if (c == '&')
      xml += "&amp;";
    else if (c == '<')
      xml += "&lt;";
    else if (c == '>')
      xml += "&gt;";
    else
      xml += c;
  }
  return xml;
}

// The repository's folder of bundled sample workbooks.
inline std::filesystem::path samples_dir() { return AGC_SOURCE_DIR "/samples"; }

// The shared corpus of real workbooks beside the repository, or "" when this
// clone has none beside it.
inline std::filesystem::path corpus_dir() {
  std::filesystem::path dir = std::filesystem::path(AGC_SOURCE_DIR) / ".." / "shared" / "corpus";
  return std::filesystem::exists(dir / "MANIFEST.tsv") ? dir : std::filesystem::path();
}

// Converts `fi` as `entry`'s table and prints its lines to `console`, as a
// run prints them; says how the table ended.
inline Ending convert_and_print(const CatalogueEntry& entry, const std::string& fi, const std::string& fo,
                                FileWriter& files, LineSink& console) {
  ConversionResult result = convert_table(entry, fi, fo, files);
  (void)print_result(result, console);
  return result.ending;
}

}  // namespace agc::testing
