#include "diff/records.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <algorithm>
#include <climits>

#include "converter/schemas.h"
#include "converter/table_conversion.h"
#include "diff/values.h"
#include "output/memory_write.h"
#include "output/record_writer.h"
#include "platform/platform.h"
#include "xlsx/cell_names.h"

namespace agc::diff {
namespace {

using google::protobuf::Message;
using google::protobuf::io::CodedInputStream;

constexpr std::string_view kWorkbookSuffix = ".xlsx";
constexpr std::string_view kRecordFileSuffix = ".dat";
// What each record costs besides its encoding and key: its end and its key's string.
constexpr std::size_t kRecordOverhead = sizeof(std::size_t) + sizeof(std::string);
// The first piece a record file is read in; each next one is as large as
// what was read before it, so a file is read in a few calls and its buffer
// cleared about once.
constexpr std::size_t kFirstReadBytes = std::size_t{64} << 10;

Loaded failed(std::string error) { return Loaded{nullptr, std::move(error)}; }

// Why a table did not convert, as one sentence naming the workbook: agc's
// own line for the open and for a record file not written, the fault's
// description for a conversion that stops.
std::string failure_of(const ConversionResult& result) {
  switch (result.ending) {
    case Ending::kOpenError:
      return open_error_line(result.open_error, result.fi);
    case Ending::kNoWorksheet:
      return result.fi + ": has no worksheet, so agc converts nothing";
    case Ending::kFault:
      return result.fi + ": the conversion stops: " + result.fault;
    case Ending::kNotWritten:
      return result.not_written.front();
    case Ending::kConverted:
      break;
  }
  return result.fi + ": no record file";
}

}  // namespace

TableRecords::TableRecords(const CatalogueEntry& entry, Source source, const xlsx::UsedRange& range)
    : entry_(&entry), source_(source), plan_(plan_table(entry)), row_type_(find_record(entry.record)), range_(range) {}

std::string_view TableRecords::record(std::size_t i) const {
  const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(encodings_).substr(begin, ends_[i] - begin);
}

std::uint32_t TableRecords::sheet_row(std::size_t i) const {
  return source_ == Source::kWorkbook ? range_.first_row + 2 + static_cast<std::uint32_t>(i) : 0;
}

std::string TableRecords::cell(std::size_t i, std::size_t field) const {
  if (source_ != Source::kWorkbook) return "";
  return xlsx::cell_name(range_.first_col + plan_.fields[field].column, sheet_row(i));
}

void TableRecords::decode(std::size_t i, Message& scratch) const {
  const std::string_view bytes = record(i);
  scratch.Clear();
  // Decoded once already, when the record was added.
  (void)scratch.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

std::unique_ptr<Message> TableRecords::new_record() const {
  return std::unique_ptr<Message>(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(row_type_)->New());
}

void TableRecords::add(std::string_view encoding, std::string key) {
  encodings_.append(encoding);
  ends_.push_back(encodings_.size());
  keys_.push_back(std::move(key));
}

std::optional<TableFile> table_file(std::string_view file_name) {
  for (const auto& [suffix, source] :
       {std::pair{kWorkbookSuffix, Source::kWorkbook}, std::pair{kRecordFileSuffix, Source::kRecordFile}}) {
    if (const CatalogueEntry* entry = entry_of_file(file_name, suffix)) return TableFile{entry, source};
  }
  return std::nullopt;
}

Loaded decode_records(const CatalogueEntry& entry, Source source, std::string_view bytes, std::string_view name,
                      const xlsx::UsedRange& range) {
  const std::string list = "server." + std::string(entry.record) + "Array";
  auto fail = [&](const std::string& why) {
    return failed(std::string(name) + ": does not decode as " + list + ": " + why);
  };
  if (bytes.size() > INT_MAX) return fail("larger than 2 GiB, which no record file is");
  auto records = std::make_unique<TableRecords>(entry, source, range);
  const std::unique_ptr<Message> row = records->new_record();
  const google::protobuf::Reflection& reflection = *row->GetReflection();
  const google::protobuf::FieldDescriptor& first = *records->row_type().field(0);
  const FieldKind first_kind = records->plan().fields.front().kind;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const int size = static_cast<int>(bytes.size());
  CodedInputStream in(data, size);
  std::string canonical;
  std::size_t memory = 0;
  // The list record is `Arr` items only, each a length and a record:
  // record_writer.h has the format.
  while (in.CurrentPosition() < size) {
    const std::size_t number = records->size() + 1;
    const int at = in.CurrentPosition();
    const std::uint32_t tag = in.ReadTag();
    if (tag != static_cast<std::uint8_t>(record::kRowKey))
      return fail(tag == 0 ? "bytes cut short at byte " + std::to_string(at)
                           : "field " + std::to_string(tag >> 3) + " at byte " + std::to_string(at) +
                                 " is not Arr (field 1)");
    std::uint32_t length = 0;
    if (!in.ReadVarint32(&length) || length > static_cast<std::uint32_t>(size - in.CurrentPosition()))
      return fail("record " + std::to_string(number) + " is cut short");
    const std::uint8_t* encoded = data + in.CurrentPosition();
    in.Skip(static_cast<int>(length));
    row->Clear();
    if (!row->ParseFromArray(encoded, static_cast<int>(length)))
      return fail("record " + std::to_string(number) + " is no " + std::string(entry.record) +
                  " (cut short, a field of another type, or a text that is not UTF-8)");
    if (const auto& unknown = reflection.GetUnknownFields(*row); !unknown.empty())
      return fail("record " + std::to_string(number) + " holds field " + std::to_string(unknown.field(0).number()) +
                  ", which " + std::string(entry.record) + " does not declare (a record file of another table?)");
    // Re-encoded deterministically: map entries by key, whatever order the
    // file had them in.
    const std::size_t encoded_size = row->ByteSizeLong();
    canonical.resize(encoded_size);
    {
      google::protobuf::io::ArrayOutputStream array(canonical.data(), static_cast<int>(encoded_size));
      google::protobuf::io::CodedOutputStream coded(&array);
      coded.SetSerializationDeterministic(true);
      row->SerializeWithCachedSizes(&coded);
    }
    std::string key = value_text(first_kind, value_of(*row, first, first_kind));
    memory += encoded_size + key.size() + kRecordOverhead;
    if (memory > kMaxTableBytes)
      return failed(std::string(name) + ": its records would take more than " + std::to_string(kMaxTableBytes >> 20) +
                    " MiB of memory here");
    records->add(canonical, std::move(key));
  }
  return Loaded{std::move(records), {}};
}

Loaded load_workbook(const CatalogueEntry& entry, const std::string& path) {
  const std::string fo = std::string(entry.record) + std::string(kRecordFileSuffix);
  MemoryWriter files(fo);
  const ConversionResult result = convert_table(entry, path, fo, files);
  if (!result.converted() || !files.kept()) return failed(failure_of(result));
  return decode_records(entry, Source::kWorkbook, *files.kept(), path, result.range);
}

Loaded load_record_file(const CatalogueEntry& entry, const std::string& path) {
  std::string error;
  const int fd = platform::open_for_reading(path, &error);
  if (fd < 0) return failed(error);
  std::string bytes;
  for (;;) {
    // One byte past the largest record file is enough for decode_records
    // to refuse it.
    constexpr std::size_t kMaxRead = std::size_t{INT_MAX} + 1;
    const std::size_t at = bytes.size();
    if (at >= kMaxRead) break;
    const std::size_t piece = std::min(std::max(at, kFirstReadBytes), kMaxRead - at);
    bytes.resize(at + piece);
    std::string reason;
    const long got = platform::read_next(fd, bytes.data() + at, piece, &reason);
    if (got < 0) {
      platform::close_file(fd);
      return failed("cannot read " + path + ": " + reason);
    }
    bytes.resize(at + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  platform::close_file(fd);
  return decode_records(entry, Source::kRecordFile, bytes, path);
}

Loaded load_file(const std::string& path) {
  const std::optional<TableFile> file = table_file(std::string_view(path).substr(platform::file_name_start(path)));
  if (!file) return failed(path + ": not a table of the catalogue (DB_<Table>.xlsx or DB_<Table>.dat)");
  return file->source == Source::kWorkbook ? load_workbook(*file->entry, path) : load_record_file(*file->entry, path);
}

}  // namespace agc::diff
