// Fuzz target: the scanner (xlsx/xml_scan.h) against expat on one document.
// The first input byte sets the size of the pieces the document is fed in
// (1 to 127 bytes; 0 for one piece) and whether they leave room in front;
// the rest is the document. The scanner may decline; if it does not, expat
// must accept the document and both must give the same events. The scanner
// runs twice: with its general path only, and with its fast path for simple
// elements taken wherever it applies.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "xlsx/xml.h"
#include "xlsx/xml_scan.h"

namespace {

using xlsx::xml::Attributes;
using xlsx::xml::Name;

// Writes the events as text; character data between two other events is
// joined, since the readers may split it differently.
class Recorder : public xlsx::xml::Handler {
 public:
  void start(const Name& name, const Attributes& attrs, int depth) override {
    flush();
    log += "<" + std::to_string(depth) + " " + field(name.ns) + field(name.local) + (name.main ? "main" : "");
    for (const auto& a : attrs.all()) log += " " + field(a.ns) + field(a.local) + field(a.value);
    log += ">\n";
  }
  void end(const Name& name, int depth) override {
    flush();
    log += "</" + std::to_string(depth) + " " + field(name.ns) + field(name.local) + ">\n";
  }
  void text(const char* data, std::size_t size) override { pending_.append(data, size); }
  void flush() {
    if (!pending_.empty()) log += "T" + field(pending_) + "\n";
    pending_.clear();
  }
  std::string log;

 private:
  static std::string field(std::string_view s) { return std::to_string(s.size()) + ":" + std::string(s) + ";"; }
  std::string pending_;
};

// Takes every element without a prefix by the scanner's fast path, and
// writes the events it stands for.
class FastRecorder final : public Recorder {
 public:
  bool simple_element(const Name& name, int) const { return name.local.find(':') == std::string_view::npos; }
  void simple(const Name& name, const Attributes& attrs, int depth, std::string_view child, std::string_view text) {
    start(name, attrs, depth);
    if (!child.empty()) {
      const Name inner{name.ns, child, name.main};
      start(inner, Attributes({}), depth + 1);
      Recorder::text(text.data(), text.size());
      end(inner, depth + 1);
    }
    end(name, depth);
  }
};

// Feeds `input` to a scanner over `handler` in pieces of `step` bytes.
template <typename H>
xlsx::xml::ScanStatus scan(std::string_view input, std::size_t step, std::size_t headroom, H& handler) {
  xlsx::xml::PieceScanner<H> scanner(handler);
  for (std::size_t at = 0; at < input.size(); at += step) {
    const std::size_t len = std::min(step, input.size() - at);
    auto buffer = std::make_unique<char[]>(headroom + len);
    std::memcpy(buffer.get() + headroom, input.data() + at, len);
    if (!scanner.feed(buffer.get() + headroom, len, headroom)) break;
  }
  return scanner.finish();
}

[[noreturn]] void differ(std::string_view input, const std::string& why) {
  std::fprintf(stderr, "scanner and expat differ: %s\ninput:", why.c_str());
  for (unsigned char c : input) std::fprintf(stderr, c >= 0x20 && c < 0x7f && c != '\\' ? "%c" : "\\x%02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] & 0x7F;
  const std::size_t headroom = data[0] & 0x80 ? 16 : 0;
  // The document in an allocation of its own size, so that a read past its
  // end is caught.
  const std::size_t n = size - 1;
  auto document = std::make_unique<char[]>(n);
  std::memcpy(document.get(), data + 1, n);
  const std::string_view input(document.get(), n);

  const std::size_t step = piece == 0 ? (n == 0 ? 1 : n) : piece;
  Recorder general;
  const xlsx::xml::ScanStatus status = scan(input, step, headroom, general);
  FastRecorder fast;
  if (scan(input, step, headroom, fast) != status) differ(input, "the fast path changes whether the scanner declines");
  if (status == xlsx::xml::ScanStatus::kDeclined) return 0;
  if (status != xlsx::xml::ScanStatus::kDone) differ(input, "the scanner stopped without its handler's error");
  general.flush();
  fast.flush();
  if (fast.log != general.log) differ(input, "fast path\n--- fast\n" + fast.log + "--- general\n" + general.log);

  Recorder reference;
  xlsx::xml::Parser parser(reference);
  if (std::string error; !parser.feed(input.data(), input.size(), true, &error))
    differ(input, "expat refuses it: " + error);
  reference.flush();
  if (general.log != reference.log)
    differ(input, "events\n--- scanner\n" + general.log + "--- expat\n" + reference.log);
  return 0;
}
