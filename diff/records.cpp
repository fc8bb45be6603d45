#include "diff/records.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>

#include "converter/schemas.h"
#include "converter/table_conversion.h"
#include "diff/values.h"
#include "output/file_write.h"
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

Loaded failed(std::string error) { return Loaded{nullptr, std::move(error), {}}; }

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

// What a field that the parser kept as unknown was encoded as.
std::string found_wire_type(google::protobuf::UnknownField::Type type) {
  using google::protobuf::UnknownField;
  switch (type) {
    case UnknownField::TYPE_VARINT:
      return "a varint (wire type 0)";
    case UnknownField::TYPE_FIXED64:
      return "8 fixed bytes (wire type 1)";
    case UnknownField::TYPE_LENGTH_DELIMITED:
      return "a length and bytes (wire type 2)";
    case UnknownField::TYPE_GROUP:
      return "a group (wire type 3)";
    case UnknownField::TYPE_FIXED32:
      return "4 fixed bytes (wire type 5)";
  }
  return "another wire type";
}

// The wire types a field's declaration reads: its type's own, and for a
// repeated number the packed form as well.
std::string declared_wire_type(const google::protobuf::FieldDescriptor& field) {
  using google::protobuf::FieldDescriptor;
  if (field.is_map()) return "a map (wire type 2)";
  std::string type = std::string(field.is_repeated() ? "repeated " : "") + field.type_name();
  switch (field.type()) {
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
      return type + " (wire type 2)";
    case FieldDescriptor::TYPE_DOUBLE:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
      type += " (wire type 1";
      break;
    case FieldDescriptor::TYPE_FLOAT:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
      type += " (wire type 5";
      break;
    case FieldDescriptor::TYPE_GROUP:
      return type + " (wire type 3)";
    default:
      type += " (wire type 0";
      break;
  }
  return type + (field.is_repeated() ? ", or 2 packed)" : ")");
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
                    declared->name() + ") as " + found_wire_type(unknown.field(0).type()) + ", where " +
                    std::string(entry.record) + " declares it " + declared_wire_type(*declared));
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
  return Loaded{std::move(records), {}, {}};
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

// Compares bytes, as they come, with those of the file at `path`, read a
// piece at a time.
class SameBytes {
 public:
  explicit SameBytes(const std::string& path) : fd_(platform::open_for_reading(path, &error_)) {}
  ~SameBytes() {
    if (fd_ >= 0) platform::close_file(fd_);
  }
  SameBytes(const SameBytes&) = delete;
  SameBytes& operator=(const SameBytes&) = delete;

  void append(std::string_view bytes) {
    while (!bytes.empty() && same_) {
      if (begin_ == buffer_.size() && !fill()) return;
      const std::size_t n = std::min(bytes.size(), buffer_.size() - begin_);
      same_ = std::memcmp(bytes.data(), buffer_.data() + begin_, n) == 0;
      begin_ += n;
      bytes.remove_prefix(n);
    }
  }
  // Whether the file held the bytes appended, and no more.
  bool same() {
    if (!same_ || fd_ < 0) return false;
    if (begin_ < buffer_.size()) return false;
    return !fill() && error_.empty();
  }
  // Why the file could not be read; empty when it could.
  const std::string& error() const { return error_; }

 private:
  // Reads the next piece; false at the file's end, or on a read that fails.
  bool fill() {
    if (fd_ < 0) return same_ = false;
    buffer_.resize(kReadBytes);
    std::string reason;
    const long got = platform::read_next(fd_, buffer_.data(), buffer_.size(), &reason);
    if (got < 0) error_ = "cannot read it: " + reason;
    buffer_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    begin_ = 0;
    if (got <= 0) same_ = false;  // the file ends before the bytes do
    return got > 0;
  }

  std::string error_;
  int fd_;
  std::string buffer_;
  std::size_t begin_ = 0;
  bool same_ = true;
};

// The files of a workbook's conversion: its record file kept in memory, its
// rendering compared with a file (or dropped), every other file dropped.
class ConversionFiles final : public FileWriter {
 public:
  ConversionFiles(std::string fo, std::string rendering)
      : fo_(std::move(fo)), json_(json_path(fo_)), rendering_(std::move(rendering)) {}

  std::unique_ptr<OutputFile> create(const std::string& path) override {
    if (path == fo_) return std::make_unique<Kept>(*this);
    if (path == json_ && !rendering_.empty()) return std::make_unique<Compared>(*this);
    return std::make_unique<Kept>(*this, false);
  }
  std::optional<std::string>& kept() { return kept_; }
  // Whether a rendering was compared and committed, and was the same.
  std::optional<bool>& rendering_same() { return rendering_same_; }
  const std::string& rendering_error() const { return rendering_error_; }

 private:
  class Kept final : public OutputFile {
   public:
    explicit Kept(ConversionFiles& owner, bool keeps = true) : owner_(owner), keeps_(keeps) {}
    void append(std::string_view bytes) override {
      if (keeps_) bytes_ += bytes;
    }
    bool commit(std::string*) override {
      if (keeps_) owner_.kept_ = std::move(bytes_);
      return true;
    }

   private:
    ConversionFiles& owner_;
    bool keeps_;
    std::string bytes_;
  };
  class Compared final : public OutputFile {
   public:
    explicit Compared(ConversionFiles& owner) : owner_(owner), bytes_(owner.rendering_) {}
    void append(std::string_view bytes) override { bytes_.append(bytes); }
    bool commit(std::string*) override {
      owner_.rendering_same_ = bytes_.same();
      owner_.rendering_error_ = bytes_.error();
      return true;
    }

   private:
    ConversionFiles& owner_;
    SameBytes bytes_;
  };

  const std::string fo_, json_, rendering_;
  std::optional<std::string> kept_;
  std::optional<bool> rendering_same_;
  std::string rendering_error_;
};

// FNV-1a 64 (offset basis and prime as its authors give them).
constexpr std::uint64_t kFnvOffset = 14695981039346656037u;
constexpr std::uint64_t kFnvPrime = 1099511628211u;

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

// The kinds of findings that say why a field holds what it does: a merge
// conflict's marker left in the cell, a rule that did not take the cell's
// text as written, or a formula cell with no value saved (read as an empty
// cell). The first kind found at a cell is its reason: a marker in an
// integer cell is also no integer, but the marker is what to mend.
constexpr check::FindingKind kWhyKinds[] = {
    check::FindingKind::kConflictMarker,      check::FindingKind::kInvalidInteger,
    check::FindingKind::kBlankAroundInteger,  check::FindingKind::kIntegerOutOfRange,
    check::FindingKind::kBadListPiece,        check::FindingKind::kBadMapPart,
    check::FindingKind::kFormulaWithoutValue,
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

Loaded load_workbook(const CatalogueEntry& entry, const std::string& path, const std::string& rendering) {
  const std::string fo = std::string(entry.record) + std::string(kRecordFileSuffix);
  ConversionFiles files(fo, rendering);
  // Converted with agc-check looking on, so that the side knows its sheet
  // and why its cells read as they do from the same conversion.
  check::CheckedConversion checked = check::check_conversion(entry, path, files);
  const ConversionResult& result = checked.result;
  if (!result.converted() || !files.kept()) return failed(failure_of(result));
  Loaded loaded = decode_records(entry, Source::kWorkbook, *files.kept(), path, result.range);
  if (loaded.ok()) loaded.records->set_sheet(std::move(checked.report));
  if (!rendering.empty() && files.rendering_same() != true)
    loaded.stale_rendering = rendering + (files.rendering_error().empty()
                                              ? " is not the rendering of its records"
                                              : " is not the rendering of its records: " + files.rendering_error());
  return loaded;
}

Loaded load_as(const CatalogueEntry& entry, const std::string& path) {
  const std::string_view name = std::string_view(path).substr(platform::file_name_start(path));
  bool workbook = platform::file_name_ends_with(name, kWorkbookSuffix);
  if (!workbook && !platform::file_name_ends_with(name, kRecordFileSuffix)) {
    std::string error;
    const int fd = platform::open_for_reading(path, &error);
    if (fd < 0) return failed(error);
    char head[4] = {};
    std::string reason;
    const long got = platform::read_head(fd, head, sizeof head, &reason);
    platform::close_file(fd);
    if (got < 0) return failed("cannot read " + path + ": " + reason);
    workbook = got == 4 && std::memcmp(head, "PK\x03\x04", 4) == 0;
  }
  return workbook ? load_workbook(entry, path) : load_record_file(entry, path);
}

Loaded load_converted(const CatalogueEntry& entry, const std::string& path, xlsx::SheetSink* sheet) {
  const std::string fo = std::string(entry.record) + std::string(kRecordFileSuffix);
  ConversionFiles files(fo, "");
  const ConversionResult result = convert_table(entry, path, fo, files, nullptr, sheet);
  if (!result.converted() || !files.kept()) return failed(failure_of(result));
  return decode_records(entry, Source::kWorkbook, *files.kept(), path, result.range);
}

Loaded load_bytes(const CatalogueEntry& entry, std::string_view bytes, const std::string& name) {
  if (bytes.substr(0, 4) != std::string_view("PK\x03\x04", 4))
    return decode_records(entry, Source::kRecordFile, bytes, name);
  // A workbook is read from a file: a copy in the system's temporary folder,
  // removed when it is read.
  std::error_code error;
  std::uint64_t unique = 0;
  (void)platform::random_number(&unique);
  const std::filesystem::path copy =
      std::filesystem::temp_directory_path(error) /
      ("agc-diff-" + std::to_string(platform::process_id()) + "-" + std::to_string(unique % 1000000007u) + ".xlsx");
  if (error) return failed(name + ": no temporary folder for the workbook: " + error.message());
  struct Removes {
    const std::filesystem::path& path;
    ~Removes() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } removes{copy};
  {
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return failed(name + ": cannot copy the workbook to " + copy.string());
  }
  const std::u8string utf8 = copy.u8string();
  Loaded loaded = load_workbook(entry, std::string(utf8.begin(), utf8.end()));
  if (!loaded.ok()) {
    // Said of standard input, not of the copy.
    const std::string copy_path(utf8.begin(), utf8.end());
    for (std::size_t at = loaded.error.find(copy_path); at != std::string::npos;
         at = loaded.error.find(copy_path, at + name.size()))
      loaded.error.replace(at, copy_path.size(), name);
  }
  return loaded;
}

std::string near_miss(std::string_view file_name) {
  if (table_file(file_name)) return "";
  for (const std::string_view suffix : {kWorkbookSuffix, kRecordFileSuffix}) {
    if (file_name.size() <= suffix.size() ||
        !platform::equal_ignoring_ascii_case(file_name.substr(file_name.size() - suffix.size()), suffix))
      continue;
    const std::string_view stem = file_name.substr(0, file_name.size() - suffix.size());
    for (const CatalogueEntry& entry : catalogue()) {
      const std::string_view bare = entry.record.substr(3);  // without "DB_"
      if (platform::equal_ignoring_ascii_case(stem, entry.record) || platform::equal_ignoring_ascii_case(stem, bare))
        return std::string(entry.record) + std::string(suffix);
    }
  }
  return "";
}

const CatalogueEntry* rendering_file(std::string_view file_name) { return entry_of_file(file_name, ".json"); }

std::string content_hash(const std::string& path) {
  std::string error;
  const int fd = platform::open_for_reading(path, &error);
  if (fd < 0) return "";
  std::uint64_t hash = kFnvOffset;
  std::string buffer(kReadBytes, '\0');
  std::uint64_t read = 0;
  bool ok = true;
  while (read < kMaxHashedBytes) {
    std::string reason;
    const long got = platform::read_next(
        fd, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), kMaxHashedBytes - read)),
        &reason);
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (long i = 0; i < got; ++i)
      hash = (hash ^ static_cast<std::uint8_t>(buffer[static_cast<std::size_t>(i)])) * kFnvPrime;
    read += static_cast<std::uint64_t>(got);
  }
  platform::close_file(fd);
  if (!ok) return "";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<std::size_t>(i)] = kDigits[hash & 15];
  return text;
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
