// The XML events a part's reader acts on (element start with resolved names
// and attributes, element end, character data), and expat as their general
// source, with the hardening an untrusted package needs: no DOCTYPE (so no
// entities of any kind, internal or external), and a cap on element depth.
// xml_scan.h is the fast source of the same events for worksheets and
// shared-string tables.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx::xml {

// The namespaces a part's elements are matched in.
inline constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kMainNsStrict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
inline constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kRelNsStrict = "http://purl.oclc.org/ooxml/officeDocument/relationships";
inline constexpr std::string_view kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// Bound to the prefix "xml" in every document.
inline constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

// Elements nested deeper than this end the parse with an error.
inline constexpr int kMaxDepth = 256;

struct Name {
  std::string_view ns;  // empty when the element has no namespace
  std::string_view local;
  bool main = false;  // `ns` is the SpreadsheetML main namespace, transitional or strict
};

// One attribute of a start tag, its value with references replaced and
// white space normalised as XML prescribes. Namespace declarations are not
// attributes.
struct Attribute {
  std::string_view ns;  // empty for an attribute without a prefix
  std::string_view local;
  std::string_view value;
};

// `s` equals the literal `lit`: a comparison of a size known when compiling,
// which the compiler does in place (operator== calls memcmp).
template <std::size_t N>
inline bool is(std::string_view s, const char (&lit)[N]) {
  return s.size() == N - 1 && std::memcmp(s.data(), lit, N - 1) == 0;
}

// True for the SpreadsheetML main namespace, transitional or strict.
bool is_main_ns(std::string_view ns);

// Tells SpreadsheetML elements of one part: those of the main namespace, or,
// in a part whose root element has no namespace at all (some writers omit
// it), those without one.
class MainNamespace {
 public:
  // Call with the root element's name.
  void set_root(const Name& root) { bare_ = root.ns.empty(); }
  bool operator()(const Name& name) const { return name.main || (bare_ && name.ns.empty()); }

 private:
  bool bare_ = false;
};

// The attributes of one start tag; views valid during the start event only.
class Attributes {
 public:
  explicit Attributes(std::span<const Attribute> list) : list_(list) {}
  // Value of the attribute with this local name and no namespace.
  template <std::size_t N>
  std::optional<std::string_view> get(const char (&local)[N]) const {
    for (const Attribute& a : list_)
      if (a.ns.empty() && is(a.local, local)) return a.value;
    return std::nullopt;
  }
  // Value of the attribute with this local name in namespace `ns`.
  std::optional<std::string_view> get(std::string_view ns, std::string_view local) const {
    for (const Attribute& a : list_)
      if (a.ns == ns && a.local == local) return a.value;
    return std::nullopt;
  }
  // All of them, in document order.
  std::span<const Attribute> all() const { return list_; }

 private:
  std::span<const Attribute> list_;
};

// Receives a part's events in document order. Depth is 1 for the root.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void start(const Name& name, const Attributes& attrs, int depth) = 0;
  virtual void end(const Name& name, int depth) = 0;
  // Character data of the current element, possibly split over several calls.
  virtual void text(const char* data, std::size_t size) = 0;

  // The input is wrong: the parse stops after this event, with `why` as its
  // error. The first failure stands.
  void fail(std::string why) {
    if (failure_.empty()) failure_ = std::move(why);
  }
  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }

 private:
  std::string failure_;
};

// What a scan by the fast source of events (xml_scan.h) comes to.
enum class ScanStatus {
  kMore,      // every complete token is consumed; call again with the rest and more bytes
  kDone,      // the document is complete and well-formed
  kStopped,   // the handler failed
  kDeclined,  // the scanner does not handle this document: read it with expat
};

// Parses one document fed in pieces, with expat. Not copyable; one per part.
class Parser {
 public:
  explicit Parser(Handler& handler);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Feeds the next piece; `last` marks the end of the document. Returns false,
  // with `*error` saying why and where, once the document is found wrong
  // (and for every piece after).
  [[nodiscard]] bool feed(const char* data, std::size_t size, bool last, std::string* error);

 private:
  struct Impl;
  Impl* impl_;
  std::string error_;
};

}  // namespace xlsx::xml
