// Streaming XML over expat, with names resolved to namespace + local name and
// the hardening an untrusted package needs: no DOCTYPE (so no entities of any
// kind, internal or external), and a cap on element depth.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xlsx::xml {

// The namespaces a part's elements are matched in.
inline constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kMainNsStrict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
inline constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kRelNsStrict = "http://purl.oclc.org/ooxml/officeDocument/relationships";
inline constexpr std::string_view kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";

// Elements nested deeper than this end the parse with an error.
inline constexpr int kMaxDepth = 256;

struct Name {
  std::string_view ns;  // empty when the element has no namespace
  std::string_view local;
};

// True for the SpreadsheetML main namespace, transitional or strict.
bool is_main_ns(std::string_view ns);

// Tells SpreadsheetML elements of one part: those of the main namespace, or,
// in a part whose root element has no namespace at all (some writers omit
// it), those without one.
class MainNamespace {
 public:
  // Call with the root element's namespace.
  void set_root(std::string_view ns) { bare_ = ns.empty(); }
  bool operator()(std::string_view ns) const { return is_main_ns(ns) || (bare_ && ns.empty()); }

 private:
  bool bare_ = false;
};

// Attributes of a start tag, as expat hands them over.
class Attributes {
 public:
  explicit Attributes(const char** raw) : raw_(raw) {}
  // Value of the attribute with this local name and no namespace, or null.
  const char* get(std::string_view local) const;
  // Value of the attribute with this local name in namespace `ns`, or null.
  const char* get(std::string_view ns, std::string_view local) const;

 private:
  const char** raw_;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void start(const Name& name, const Attributes& attrs, int depth) = 0;
  virtual void end(const Name& name, int depth) = 0;
  // Character data of the current element, possibly split over several calls.
  virtual void text(const char* data, std::size_t size) = 0;
  // A handler that has found its input wrong sets this; the parse stops and
  // the text becomes the parse's error.
  std::string error;
};

// Parses one document fed in pieces. Not copyable; one per part.
class Parser {
 public:
  explicit Parser(Handler& handler);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Feeds the next piece; `last` marks the end of the document. Returns false
  // once the document is found wrong; error() then says why and where.
  bool feed(const char* data, std::size_t size, bool last);
  const std::string& error() const { return error_; }

 private:
  struct Impl;
  Impl* impl_;
  std::string error_;
};

}  // namespace xlsx::xml
