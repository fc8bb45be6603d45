#include "xlsx/xml.h"

#include <expat.h>

#include <cstring>
#include <new>

namespace xlsx::xml {
namespace {

// expat joins a namespaced name as "uri" kSep "local".
constexpr char kSep = '\x01';

// Local names are short and namespace URIs long, so the separator is
// looked for from the end.
Name split(const char* raw) {
  std::size_t size = std::strlen(raw);
  for (std::size_t i = size; i > 0; --i) {
    if (raw[i - 1] == kSep) {
      std::string_view ns(raw, i - 1);
      return {ns, std::string_view(raw + i, size - i), is_main_ns(ns)};
    }
  }
  return {{}, std::string_view(raw, size), false};
}

}  // namespace

bool is_main_ns(std::string_view ns) { return ns == kMainNs || ns == kMainNsStrict; }

struct Parser::Impl {
  XML_Parser parser;
  Handler& handler;
  std::string& error;
  int depth = 0;
  std::vector<Attribute> attributes;  // reused from tag to tag

  Impl(Handler& h, std::string& e) : parser(XML_ParserCreateNS(nullptr, kSep)), handler(h), error(e) {}

  void stop(std::string why) {
    if (error.empty()) error = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }

  static void on_start(void* self_, const char* name, const char** attrs) {
    auto* self = static_cast<Impl*>(self_);
    if (++self->depth > kMaxDepth) return self->stop("elements nested deeper than " + std::to_string(kMaxDepth));
    self->attributes.clear();
    for (const char** a = attrs; *a; a += 2) {
      Name n = split(a[0]);
      self->attributes.push_back({n.ns, n.local, a[1]});
    }
    self->handler.start(split(name), Attributes(self->attributes), self->depth);
    if (self->handler.failed()) self->stop(self->handler.failure());
  }
  static void on_end(void* self_, const char* name) {
    auto* self = static_cast<Impl*>(self_);
    self->handler.end(split(name), self->depth--);
    if (self->handler.failed()) self->stop(self->handler.failure());
  }
  static void on_text(void* self_, const char* data, int len) {
    auto* self = static_cast<Impl*>(self_);
    self->handler.text(data, static_cast<std::size_t>(len));
    if (self->handler.failed()) self->stop(self->handler.failure());
  }
  // Workbook parts never need a document type; refusing it rules out entity
  // expansion bombs and external entities before either can start.
  static void on_doctype(void* self_, const char*, const char*, const char*, int) {
    static_cast<Impl*>(self_)->stop("a DOCTYPE declaration is not allowed");
  }
};

Parser::Parser(Handler& handler) : impl_(new Impl(handler, error_)) {
  if (!impl_->parser) throw std::bad_alloc();
  XML_SetUserData(impl_->parser, impl_);
  XML_SetElementHandler(impl_->parser, &Impl::on_start, &Impl::on_end);
  XML_SetCharacterDataHandler(impl_->parser, &Impl::on_text);
  XML_SetStartDoctypeDeclHandler(impl_->parser, &Impl::on_doctype);
  XML_SetParamEntityParsing(impl_->parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

Parser::~Parser() {
  XML_ParserFree(impl_->parser);
  delete impl_;
}

bool Parser::feed(const char* data, std::size_t size, bool last, std::string* error) {
  if (!error_.empty()) return *error = error_, false;
  // expat takes int lengths; feed large pieces in slices.
  constexpr std::size_t kSlice = 1u << 30;
  do {
    std::size_t n = size < kSlice ? size : kSlice;
    bool final_piece = last && n == size;
    if (XML_Parse(impl_->parser, data, static_cast<int>(n), final_piece) != XML_STATUS_OK) {
      // expat running out of memory is thrown as what it is, so that the
      // table gets its out-of-memory line rather than an XML error.
      if (error_.empty() && XML_GetErrorCode(impl_->parser) == XML_ERROR_NO_MEMORY) throw std::bad_alloc();
      if (error_.empty()) {
        error_ = std::string("XML error at line ") + std::to_string(XML_GetCurrentLineNumber(impl_->parser)) + ": " +
                 XML_ErrorString(XML_GetErrorCode(impl_->parser));
      }
      *error = error_;
      return false;
    }
    data += n;
    size -= n;
  } while (size > 0);
  return true;
}

}  // namespace xlsx::xml
