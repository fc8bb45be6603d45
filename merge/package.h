// A workbook package as bytes: read from a file, and made anew from another
// package with some of its parts replaced, every other entry copied as it is
// stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace agc::merge {

// The largest workbook file a merge reads.
inline constexpr std::uint64_t kMaxWorkbookBytes = std::uint64_t{1} << 30;

// The bytes of the file at `path`, at most kMaxWorkbookBytes of them.
bool read_file(const std::string& path, std::string* bytes, std::string* error);

struct PartBytes {
  std::string name;  // as the package names the part
  std::string bytes;
};

// The package `package` with each of `parts` in place of the entry of its
// name (deflated, dated as that entry was), in `*out`; every other entry is
// copied as stored.
bool replace_parts(const std::string& package, const std::vector<PartBytes>& parts, std::string* out,
                   std::string* error);

}  // namespace agc::merge
