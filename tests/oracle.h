// The reference the converter's direct encoding is held to: rows built as
// messages of the generated record types through libprotobuf's reflection,
// encoded by libprotobuf's own serializer, and rendered by walking the
// messages' set fields. This is how the converter once worked; the tests and
// fuzz targets require the direct encoding to give the same bytes.
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "converter/catalogue.h"
#include "converter/cell_rules.h"

namespace agc::oracle {

// Prints each part the map rule reports as its console line, at once.
class PrintBadNumbers final : public cells::BadNumbers {
 public:
  explicit PrintBadNumbers(LineSink& console) : console_(console) {}
  void bad_int64(std::string_view part) override { console_.line(cells::bad_int64_line(part)); }

 private:
  LineSink& console_;
};

// A data row: its number of cells and its kept cells (position, text) in
// rising positions.
struct Row {
  std::uint32_t cell_count = 0;
  std::vector<std::pair<std::uint32_t, std::string>> cells;
};

// The list record of `entry`'s table holding `rows`: each field set from its
// column's text by its cell rule, through reflection. The map rule reports to
// `console`.
std::unique_ptr<google::protobuf::Message> build_list(const CatalogueEntry& entry, const std::vector<Row>& rows,
                                                      LineSink& console);

// libprotobuf's encoding of `list`, deterministic (map entries sorted by key).
std::string serialize(const google::protobuf::Message& list);

// The rendering of `list` from its set fields, by reflection.
std::string render(const google::protobuf::Message& list);

}  // namespace agc::oracle
