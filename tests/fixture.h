// Test fixtures: small .xlsx packages built from hand-written XML parts, so
// that each shape of a workbook is one short literal in a test.
#pragma once

#include <zip.h>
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

#include "converter/console.h"

namespace agc::testing {

inline constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A package: part name -> bytes. Starts as a complete one-sheet workbook whose
// sheet has the given <sheetData> content (and optional extra parts).
class Package {
 public:
  Package() = default;

  // A workbook with one worksheet "Sheet1" at xl/worksheets/sheet1.xml whose
  // part is `<worksheet>` + `before_data` + `<sheetData>` + rows + `</sheetData></worksheet>`,
  // and, when `shared` is not empty, a shared-string table of those <si> elements.
  static Package with_sheet(const std::string& rows, const std::string& before_data = "",
                            const std::string& shared = "") {
    Package p;
    p.set("[Content_Types].xml",
          R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/></Types>)");
    p.set("_rels/.rels",
          R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)");
    p.set("xl/workbook.xml", std::string(R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns=")") + kMainNs +
                                 R"(" xmlns:r=")" + kRelNs +
                                 R"("><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)");
    std::string rels =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)";
    if (!shared.empty()) {
      rels += R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)";
      p.set("xl/sharedStrings.xml", std::string(R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns=")") + kMainNs +
                                        R"(">)" + shared + "</sst>");
    }
    rels += "</Relationships>";
    p.set("xl/_rels/workbook.xml.rels", rels);
    p.set("xl/worksheets/sheet1.xml", sheet_xml(rows, before_data));
    return p;
  }

  static std::string sheet_xml(const std::string& rows, const std::string& before_data = "") {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns=")") + kMainNs + R"(">)" +
           before_data + "<sheetData>" + rows + "</sheetData></worksheet>";
  }

  Package& set(const std::string& part, const std::string& bytes) {
    parts_[part] = bytes;
    return *this;
  }
  Package& remove(const std::string& part) {
    parts_.erase(part);
    return *this;
  }
  const std::string& get(const std::string& part) const { return parts_.at(part); }

  // Writes the package as a zip file (deflated entries) at `path`.
  void write(const std::filesystem::path& path) const {
    int err = 0;
    zip_t* zip = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zip) throw std::runtime_error("zip_open failed");
    for (const auto& [name, bytes] : parts_) {
      zip_source_t* src = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
      if (!src || zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip add failed");
    }
    if (zip_close(zip) != 0) throw std::runtime_error("zip_close failed");
  }

 private:
  std::map<std::string, std::string> parts_;
};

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

// The repository's folder of bundled sample workbooks.
inline std::filesystem::path samples_dir() { return AGC_SOURCE_DIR "/samples"; }

// The shared corpus of real workbooks beside the repository, or "" when this
// clone has none beside it.
inline std::filesystem::path corpus_dir() {
  std::filesystem::path dir = std::filesystem::path(AGC_SOURCE_DIR) / ".." / "shared" / "corpus";
  return std::filesystem::exists(dir / "MANIFEST.tsv") ? dir : std::filesystem::path();
}

}  // namespace agc::testing
