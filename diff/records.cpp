#include "diff/records.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <span>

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

constexpr std::string_view kWorkbookSuffix = ".xlsx";
constexpr std::string_view kRecordFileSuffix = ".dat";
// What each record costs besides its encoding and key: its end and its key's string.
constexpr std::size_t kRecordOverhead = sizeof(std::size_t) + sizeof(std::string);
// The piece a record file is read in, and so the least its buffer holds.
constexpr std::size_t kReadBytes = std::size_t{256} << 10;

Loaded failed(std::string error) { return Loaded{nullptr, std::move(error)}; }

// Why the bytes of the record file `name` are not `entry`'s list record.
Loaded not_decoded(const CatalogueEntry& entry, std::string_view name, const std::string& why) {
  return failed(std::string(name) + ": does not decode as server." + std::string(entry.record) + "Array: " + why);
}
constexpr const char* kTooLarge = "larger than 2 GiB, which no record file is";

// The bytes of a record file as the decoding walks them: all in memory, or
// read from the file a piece at a time, so that reading holds no more than
// a piece or the largest record (and a file refused at its first bytes is
// not read further).
class RecordBytes {
 public:
  explicit RecordBytes(std::string_view bytes) : memory_(bytes), end_(bytes.size()), ended_(true) {}
  // `fd` stays the caller's to close.
  RecordBytes(const CatalogueEntry& entry, int fd, const std::string& path) : entry_(&entry), fd_(fd), path_(&path) {}

  // The next `n` bytes, or fewer where the file ends or cannot be read
  // further (then error() says why).
  std::string_view next(std::size_t n) {
    while (end_ - begin_ < n && !ended_) read_more(n);
    return std::string_view(base() + begin_, std::min(n, end_ - begin_));
  }
  // Passes over `n` bytes of those next() showed.
  void skip(std::size_t n) {
    begin_ += n;
    position_ += n;
  }
  // Where the next byte is, from the file's start.
  std::size_t position() const { return position_; }
  // Why the bytes end before the file does, one sentence naming it; empty
  // when they end with it.
  const std::string& error() const { return error_; }

 private:
  const char* base() const { return fd_ < 0 ? memory_.data() : buffer_.data(); }

  void read_more(std::size_t n) {
    if (begin_ != 0) {  // what is left unread goes to the buffer's front
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    // A full buffer grows towards `n`, at most doubling, so that it never
    // holds much more than the file has shown (a length that claims
    // gigabytes costs only the bytes that follow it).
    if (end_ == buffer_.size()) buffer_.resize(std::max(kReadBytes, std::min(n, 2 * buffer_.size())));
    std::string reason;
    const long got = platform::read_next(fd_, buffer_.data() + end_, buffer_.size() - end_, &reason);
    if (got <= 0) {
      if (got < 0) error_ = "cannot read " + *path_ + ": " + reason;
      ended_ = true;
      return;
    }
    end_ += static_cast<std::size_t>(got);
    read_ += static_cast<std::size_t>(got);
    if (read_ > kMaxRecordFileBytes) {  // it grew since its size was taken
      error_ = not_decoded(*entry_, *path_, kTooLarge).error;
      ended_ = true;
    }
  }

  std::string_view memory_;
  const CatalogueEntry* entry_ = nullptr;
  int fd_ = -1;
  const std::string* path_ = nullptr;
  std::string buffer_;
  std::size_t begin_ = 0, end_ = 0;  // the unread bytes, in memory_ or buffer_
  std::size_t position_ = 0;
  std::size_t read_ = 0;  // from the file
  bool ended_ = false;
  std::string error_;
};

// How a varint of the list record's framing reads.
enum class Varint {
  kRead,
  kCutShort,  // the bytes end inside it
  kTooLong,   // more bytes than the parser takes
  kTooLarge,  // a value past what the parser takes
};

// The framing is read exactly as libprotobuf's parser of a list record
// reads it (ReadTag and ReadSize, google/protobuf/parse_context.h and .cc):
// a more lenient reading would pass a file the servers refuse, a stricter
// one refuse a file they load. Each takes the varint at the front of
// `bytes`, setting `size` to the bytes it took.

// A field key (ReadTag): a varint of at most 5 bytes, overlong encodings
// taken, its value kept modulo 2^32 (the fifth byte's high bits dropped).
Varint read_key(std::string_view bytes, std::uint32_t& key, std::size_t& size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    if (i == bytes.size()) return Varint::kCutShort;
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
    if (byte < 0x80) {
      key = value;
      size = i + 1;
      return Varint::kRead;
    }
  }
  return Varint::kTooLong;
}

// A record's length (ReadSize): a varint of at most 5 bytes, overlong
// encodings taken, whose fifth byte is below 8 (a length below 2 GiB) and
// whose value leaves the parser its 16 bytes of slop below INT_MAX.
Varint read_length(std::string_view bytes, std::uint32_t& length, std::size_t& size) {
  constexpr std::uint32_t kParserSlopBytes = 16;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    if (i == bytes.size()) return Varint::kCutShort;
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    if (i == 4 && byte >= 0x80) return Varint::kTooLong;
    if (i == 4 && byte >= 8) return Varint::kTooLarge;
    value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
    if (byte < 0x80) {
      if (value > INT_MAX - kParserSlopBytes) return Varint::kTooLarge;
      length = value;
      size = i + 1;
      return Varint::kRead;
    }
  }
  return Varint::kTooLong;  // (not reached: the fifth byte returns above)
}

// Decodes the list record that `bytes` walks, a file of `size` bytes (0:
// not known); see decode_records().
Loaded decode(const CatalogueEntry& entry, Source source, RecordBytes& bytes, std::uint64_t size, std::string_view name,
              const xlsx::UsedRange& range) {
  auto fail = [&](const std::string& why) { return not_decoded(entry, name, why); };
  auto records = std::make_unique<TableRecords>(entry, source, range);
  records->expect(static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxTableBytes)));
  const std::unique_ptr<Message> row = records->new_record();
  const google::protobuf::Reflection& reflection = *row->GetReflection();
  const google::protobuf::FieldDescriptor& first = *records->row_type().field(0);
  const FieldKind first_kind = records->plan().fields.front().kind;
  std::string canonical;
  std::size_t memory = 0;
  // The list record is `Arr` items only, each a key, a length and a record
  // (record_writer.h has the format). Refused here besides what the parser
  // refuses, on purpose: any field but `Arr` (the parser keeps one as an
  // unknown field, which no record file of agc's holds), and in a record a
  // field that its record type does not declare, or declares in another
  // wire type (the same, in the record).
  for (;;) {
    const std::size_t number = records->size() + 1;
    const std::size_t key_at = bytes.position();
    const std::string_view head = bytes.next(10);  // a key and a length, each of at most 5 bytes
    if (head.empty()) break;
    auto where = [&] { return " at byte " + std::to_string(key_at); };
    // Where the bytes end early, the reading's own trouble comes first.
    auto cut_short = [&](const std::string& why) { return bytes.error().empty() ? fail(why) : failed(bytes.error()); };
    std::uint32_t key = 0, length = 0;
    std::size_t key_size = 0, length_size = 0;
    switch (read_key(head, key, key_size)) {
      case Varint::kRead:
        break;
      case Varint::kCutShort:
        return cut_short("bytes cut short" + where());
      case Varint::kTooLong:
      case Varint::kTooLarge:
        return fail("a field key of more than 5 bytes" + where());
    }
    if (key != static_cast<std::uint8_t>(record::kRowKey)) {
      if (key == 0) return fail("a field key of 0" + where());
      if (key >> 3 == 1)
        return fail("Arr (field 1)" + where() + " has wire type " + std::to_string(key & 7) + ", not 2 (a record)");
      return fail("field " + std::to_string(key >> 3) + where() + " is not Arr (field 1)");
    }
    auto length_of = [&] {
      return "the length of record " + std::to_string(number) + " (at byte " + std::to_string(key_at + key_size) + ")";
    };
    switch (read_length(head.substr(key_size), length, length_size)) {
      case Varint::kRead:
        break;
      case Varint::kCutShort:
        return cut_short("record " + std::to_string(number) + " is cut short");
      case Varint::kTooLong:
        return fail(length_of() + " takes more than 5 bytes");
      case Varint::kTooLarge:
        return fail(length_of() + " is 2 GiB or more");
    }
    bytes.skip(key_size + length_size);
    const std::string_view encoded = bytes.next(length);
    if (encoded.size() < length) return cut_short("record " + std::to_string(number) + " is cut short");
    row->Clear();
    if (!row->ParseFromArray(encoded.data(), static_cast<int>(length)))
      return fail("record " + std::to_string(number) + " is no " + std::string(entry.record) +
                  " (cut short, a field of another type, or a text that is not UTF-8)");
    bytes.skip(length);
    if (const auto& unknown = reflection.GetUnknownFields(*row); !unknown.empty()) {
      const int field = unknown.field(0).number();
      if (const auto* declared = records->row_type().FindFieldByNumber(field))
        return fail("record " + std::to_string(number) + " holds field " + std::to_string(field) + " (" +
                    declared->name() + ") in another wire type than " + std::string(entry.record) + " declares");
      return fail("record " + std::to_string(number) + " holds field " + std::to_string(field) + ", which " +
                  std::string(entry.record) + " does not declare (a record file of another table?)");
    }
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
    std::string key_text = value_text(first_kind, value_of(*row, first, first_kind));
    memory += encoded_size + key_text.size() + kRecordOverhead;
    if (memory > kMaxTableBytes)
      return failed(std::string(name) + ": its records would take more than " + std::to_string(kMaxTableBytes >> 20) +
                    " MiB of memory here");
    records->add(canonical, std::move(key_text));
  }
  if (!bytes.error().empty()) return failed(bytes.error());
  return Loaded{std::move(records), {}};
}

// What a failed conversion says, as one sentence naming the workbook: agc's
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

namespace {

// The kinds of findings that say why a field holds what it does: a rule that
// did not take the cell's text as written, or a formula cell with no value
// saved (read as an empty cell).
constexpr check::FindingKind kWhyKinds[] = {
    check::FindingKind::kInvalidInteger,    check::FindingKind::kBlankAroundInteger,
    check::FindingKind::kIntegerOutOfRange, check::FindingKind::kBadListPiece,
    check::FindingKind::kBadMapPart,        check::FindingKind::kFormulaWithoutValue,
};

std::uint64_t cell_key(std::uint32_t row, std::uint32_t column) { return std::uint64_t{row} << 32 | column; }

}  // namespace

void TableRecords::set_sheet(check::WorkbookReport report) {
  sheet_ = std::move(report);
  why_.clear();
  for (check::FindingKind kind : kWhyKinds) {
    const std::span<const check::Finding> kept = sheet_->findings.kept(kind);
    for (std::size_t k = 0; k < kept.size(); ++k)
      why_.try_emplace(cell_key(kept[k].row, kept[k].column), FindingAt{kind, k});
  }
}

const check::Finding* TableRecords::why(std::size_t i, std::size_t field) const {
  if (why_.empty()) return nullptr;
  auto it = why_.find(cell_key(sheet_row(i), range_.first_col + plan_.fields[field].column));
  return it == why_.end() ? nullptr : &sheet_->findings.kept(it->second.kind)[it->second.index];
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

void TableRecords::key_by(std::size_t field) {
  if (field == key_field_) return;
  const std::unique_ptr<Message> scratch = new_record();
  const google::protobuf::FieldDescriptor& descriptor = *row_type_->field(static_cast<int>(field));
  const FieldKind kind = plan_.fields[field].kind;
  for (std::size_t i = 0; i < size(); ++i) {
    decode(i, *scratch);
    keys_[i] = value_text(kind, value_of(*scratch, descriptor, kind));
  }
  key_field_ = field;
}

void TableRecords::add(std::string_view encoding, std::string key) {
  // Grown by doubling alone, the buffer would end at up to twice the file's
  // size, and take three times that while it moves. Once a quarter of the
  // expected bytes are in, it grows to all of them at once.
  const std::size_t size = encodings_.size() + encoding.size();
  if (size > encodings_.capacity() && size <= expected_ && size >= expected_ / 4 &&
      expected_ >= 2 * encodings_.capacity())
    encodings_.reserve(expected_);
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
  if (bytes.size() > kMaxRecordFileBytes) return not_decoded(entry, name, kTooLarge);
  RecordBytes walk(bytes);
  return decode(entry, source, walk, bytes.size(), name, range);
}

Loaded load_workbook(const CatalogueEntry& entry, const std::string& path) {
  const std::string fo = std::string(entry.record) + std::string(kRecordFileSuffix);
  MemoryWriter files(fo);
  // Converted with agc-check looking on, so that the side knows its sheet
  // and why its cells read as they do from the same conversion.
  check::CheckedConversion checked = check::check_conversion(entry, path, files);
  const ConversionResult& result = checked.result;
  if (!result.converted() || !files.kept()) return failed(failure_of(result));
  Loaded loaded = decode_records(entry, Source::kWorkbook, *files.kept(), path, result.range);
  if (loaded.ok()) loaded.records->set_sheet(std::move(checked.report));
  return loaded;
}

Loaded load_record_file(const CatalogueEntry& entry, const std::string& path) {
  std::string error;
  const int fd = platform::open_for_reading(path, &error);
  if (fd < 0) return failed(error);
  // Its size first: a file larger than any record file is refused before a
  // byte of it is read (a sparse file of gigabytes costs nothing).
  std::uint64_t size = 0;
  if (!platform::file_size(path, &size)) size = 0;  // read as it comes
  if (size > kMaxRecordFileBytes) {
    platform::close_file(fd);
    return not_decoded(entry, path, kTooLarge);
  }
  struct Closes {
    int fd;
    ~Closes() { platform::close_file(fd); }
  } closes{fd};
  RecordBytes bytes(entry, fd, path);
  return decode(entry, Source::kRecordFile, bytes, size, path, {});
}

Loaded load_file(const std::string& path) {
  const std::optional<TableFile> file = table_file(std::string_view(path).substr(platform::file_name_start(path)));
  if (!file) return failed(path + ": not a table of the catalogue (DB_<Table>.xlsx or DB_<Table>.dat)");
  return file->source == Source::kWorkbook ? load_workbook(*file->entry, path) : load_record_file(*file->entry, path);
}

}  // namespace agc::diff
