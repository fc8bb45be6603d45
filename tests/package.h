// Workbook packages built from hand-written XML parts, for the tests and the
// fuzz targets alike: each shape of a workbook is one short literal, zipped in
// memory by libzip, each part deflated or stored.
#pragma once

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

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
    p.set(
        "[Content_Types].xml",
        R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/></Types>)");
    p.set(
        "_rels/.rels",
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)");
    p.set("xl/workbook.xml", std::string(R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns=")") + kMainNs +
                                 R"(" xmlns:r=")" + kRelNs +
                                 R"("><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)");
    std::string rels =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)";
    if (!shared.empty()) {
      rels +=
          R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)";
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

  const std::map<std::string, std::string>& parts() const { return parts_; }

  // The package's zip bytes, its parts in name order, deflated but for those
  // `stored` names (stored as they are).
  std::string bytes(const std::function<bool(const std::string& part)>& stored = {}) const {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!out) throw std::runtime_error("zip_source_buffer_create failed");
    zip_source_keep(out);
    zip_t* zip = zip_open_from_source(out, ZIP_TRUNCATE, &err);
    if (!zip) throw std::runtime_error("zip_open_from_source failed");
    for (const auto& [name, bytes] : parts_) {
      zip_source_t* src = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
      const zip_int64_t index = src ? zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
      const bool store = stored && stored(name);
      if (index < 0 || zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                                                store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0)
        throw std::runtime_error("zip add failed");
    }
    if (zip_close(zip) != 0) throw std::runtime_error("zip_close failed");
    std::string bytes;
    zip_stat_t st;
    if (zip_source_stat(out, &st) != 0 || zip_source_open(out) != 0) throw std::runtime_error("zip source failed");
    bytes.resize(st.size);
    if (zip_source_read(out, bytes.data(), bytes.size()) != static_cast<zip_int64_t>(bytes.size()))
      throw std::runtime_error("zip source read failed");
    zip_source_close(out);
    zip_source_free(out);
    zip_error_fini(&err);
    return bytes;
  }

  // Writes bytes() to the file at `path`.
  void write(const std::filesystem::path& path, const std::function<bool(const std::string& part)>& stored = {}) const {
    const std::string zip = bytes(stored);
    std::ofstream out(path, std::ios::binary);
    out.write(zip.data(), static_cast<std::streamsize>(zip.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }

 private:
  std::map<std::string, std::string> parts_;
};

}  // namespace agc::testing
