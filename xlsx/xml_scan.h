// A scanner of our own for the XML of worksheets and shared-string tables:
// the same events as the expat Parser (xml.h), several times faster, because
// it runs over the inflated bytes with table-driven loops, hands out views
// instead of copies, and knows only what these parts contain.
//
// It checks the well-formedness of everything it reads, and it declines,
// rather than guess, on whatever it does not fully handle: a DOCTYPE, an
// encoding other than UTF-8, a prefix it cannot resolve, a malformed or
// oversized token, a name outside ASCII, any error at all. The part is then
// read again from its first byte by expat, which gives the exact event stream
// or the exact error text. So a decline is never wrong, only slower, and for
// every document both readers give the same events (fuzz/fuzz_scan_vs_expat).
//
// Format notes (XML 1.0 fifth edition, Namespaces in XML 1.0):
// - Character data: "<" and "&" are markup; "]]>" may not occur; CR LF and a
//   lone CR become LF (2.11). Allowed characters are TAB, LF, CR, U+0020 to
//   U+D7FF, U+E000 to U+FFFD and U+10000 to U+10FFFF (2.2).
// - Attribute values: references replaced, each literal TAB, LF or CR (after
//   CR LF became LF) replaced by a space; "<" may not occur (3.3.3).
// - Namespace declarations (xmlns, xmlns:p) are not reported as attributes;
//   "xml" is bound to kXmlNs and nothing else may be; prefixes resolve to the
//   innermost declaration in scope.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "xlsx/xml.h"
#include "xlsx/xml_chars.h"

namespace xlsx::xml {

namespace scan {

// A markup token (tag, comment, processing instruction, CDATA section) longer
// than this is left to expat; real worksheets have none past a few hundred
// bytes.
inline constexpr std::size_t kMaxToken = std::size_t{1} << 20;
inline constexpr std::size_t kMaxAttributes = 32;
// Distinct namespace names one document may declare.
inline constexpr std::size_t kMaxNamespaces = 64;

// A list of at most N values in place, for the attributes of one tag.
template <typename T, std::size_t N>
class SmallList {
 public:
  void clear() { size_ = 0; }
  bool full() const { return size_ == N; }
  void push_back(const T& value) { items_[size_++] = value; }
  // The next item, to be filled in place.
  //   PERF NOTE: push_back of a temporary builds it on the stack with narrow
  //   stores and copies it with wide loads, which stall store forwarding.
  T& add() { return items_[size_++]; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return items_[i]; }
  const T& operator[](std::size_t i) const { return items_[i]; }
  const T* begin() const { return items_.data(); }
  const T* end() const { return items_.data() + size_; }
  std::span<const T> span() const { return {items_.data(), size_}; }

 private:
  std::array<T, N> items_;
  std::size_t size_ = 0;
};

}  // namespace scan

template <typename H>
class Scanner {
 public:
  explicit Scanner(H& handler) : handler_(handler) {}

  // Scans `data`, whose first byte follows the last byte consumed so far.
  // Sets `consumed` to the bytes used up; the rest (a token cut by the end of
  // the piece) must come first in the next call. `last`: nothing follows.
  ScanStatus feed(const char* data, std::size_t size, bool last, std::size_t& consumed) {
    end_ = data + size;
    last_ = last;
    resume_ = end_;
    status_ = ScanStatus::kMore;
    const char* p = data;
    if (!prolog_done_) p = prolog(p);
    while (p && p < end_) p = *p == '<' ? markup(p) : character_data(p);
    consumed = static_cast<std::size_t>((p ? p : resume_) - data);
    if (status_ == ScanStatus::kMore && last)
      status_ = consumed == size && root_done_ ? ScanStatus::kDone : ScanStatus::kDeclined;
    return status_;
  }

 private:
  using Byte = const unsigned char*;

  // A namespace name and whether it is SpreadsheetML's main one, which is
  // known once per declaration rather than compared per element.
  struct Ns {
    std::string_view uri;
    bool main = false;
  };
  // An open element. Its qualified name is kept in place when short, as
  // nearly all are, to check its end tag; a longer one goes to names_.
  static constexpr std::size_t kInlineName = 16;
  struct Open {
    Ns ns;
    std::size_t bindings;  // bindings_ in scope around this element
    std::uint32_t qname_size;
    std::uint32_t local_at;  // where the local name begins in the qualified name
    std::uint32_t qname_at;  // in names_, for a name longer than kInlineName
    char name[kInlineName];
    std::string_view qname(const std::string& names) const {
      return qname_size <= kInlineName ? std::string_view(name, qname_size)
                                       : std::string_view(names.data() + qname_at, qname_size);
    }
  };
  // A namespace declaration in scope. The bindings of one prefix form a
  // chain from the innermost outwards (`shadowed`), so that a prefix
  // resolves in one lookup however many bindings are in scope.
  struct Binding {
    std::string prefix;  // empty for the default namespace
    Ns ns;
    std::size_t shadowed;  // 1 + index of the binding of the same prefix it hides, 0 for none
  };
  struct PrefixHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // What start_tag learnt of each attribute beside its Attribute, which holds
  // the qualified name as `local` and the value as written until
  // attributes_slow() resolves them.
  struct RawFlags {
    bool decode;       // the value holds a reference or white space other than blanks
    bool declaration;  // xmlns or xmlns:prefix
  };
  struct RawAttribute {
    std::string_view qname, value;
    RawFlags flags;
  };

  // Token functions return where scanning goes on, or null to stop: declined,
  // stopped by the handler, or suspended at a token the piece cuts off.
  const char* decline() {
    status_ = ScanStatus::kDeclined;
    return nullptr;
  }
  const char* suspend(const char* p) {
    if (last_ || end_ - p > static_cast<std::ptrdiff_t>(scan::kMaxToken)) return decline();
    resume_ = p;
    return nullptr;
  }
  bool stopped() {
    if (!handler_.failed()) return false;
    status_ = ScanStatus::kStopped;
    return true;
  }
  // Hands character data to the handler (inside the root element only).
  bool emit(const char* from, const char* to) {
    if (to == from) return true;
    handler_.text(from, static_cast<std::size_t>(to - from));
    return !stopped();
  }

  // The byte-order mark and the XML declaration, once, at the very start.
  const char* prolog(const char* p) {
    if (end_ - p < 6 && !last_) return suspend(p);
    if (end_ - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
    // "<?xml" and a blank begin the declaration ("<?xml-x" is an ordinary
    // processing instruction).
    if (end_ - p >= 6 && std::memcmp(p, "<?xml", 5) == 0 && scan::is_space(p[5])) {
      p = xml_declaration(p);
      if (!p) return nullptr;
    }
    prolog_done_ = true;
    return p;
  }

  // version="1.0", then optionally encoding="UTF-8" and standalone="yes" or
  // "no", in this order; anything else is left to expat.
  const char* xml_declaration(const char* p) {
    const char* close = nullptr;
    for (const char* s = p + 5; !close;) {
      const char* mark = static_cast<const char*>(std::memchr(s, '?', static_cast<std::size_t>(end_ - s)));
      if (!mark || mark + 1 == end_) return end_ - p > 512 ? decline() : suspend(p);
      if (mark[1] == '>') close = mark;
      s = mark + 1;
    }
    const char* q = p + 5;
    auto blanks = [&] {
      const char* s = q;
      while (q < close && scan::is_space(*q)) ++q;
      return q > s;
    };
    // Reads ` name = "value"`: kAbsent when the name does not follow the
    // blanks (nothing consumed), kBad when it does but the rest is wrong.
    enum Pseudo { kAbsent, kPresent, kBad };
    auto pseudo = [&](std::string_view name, std::string_view& value) {
      const char* s = q;
      if (!blanks() || static_cast<std::size_t>(close - q) < name.size() || std::string_view(q, name.size()) != name) {
        q = s;
        return kAbsent;
      }
      q += name.size();
      blanks();
      if (q == close || *q++ != '=') return kBad;
      blanks();
      if (q == close || (*q != '"' && *q != '\'')) return kBad;
      const char quote = *q++;
      const char* v = q;
      while (q < close && *q != quote) ++q;
      if (q == close) return kBad;
      value = std::string_view(v, static_cast<std::size_t>(q++ - v));
      return kPresent;
    };
    std::string_view version, encoding, standalone;
    if (pseudo("version", version) != kPresent || version != "1.0") return decline();
    switch (pseudo("encoding", encoding)) {
      case kBad:
        return decline();
      case kAbsent:
        break;
      case kPresent:
        if (encoding.size() != 5) return decline();
        for (std::size_t i = 0; i < 5; ++i) {
          const char c = encoding[i];
          if ((c >= 'a' && c <= 'z' ? c - 32 : c) != "UTF-8"[i]) return decline();
        }
    }
    switch (pseudo("standalone", standalone)) {
      case kBad:
        return decline();
      case kAbsent:
        break;
      case kPresent:
        if (standalone != "yes" && standalone != "no") return decline();
    }
    blanks();
    if (q != close) return decline();
    return close + 2;
  }

  // Character data from `p` up to the next "<", or as far as the piece allows.
  const char* character_data(const char* p) {
    if (depth_ == 0) {
      // Outside the root element only white space may stand.
      while (p < end_ && scan::is_space(*p)) ++p;
      return p < end_ && *p != '<' ? decline() : p;
    }
    const char* run = p;  // start of the run not yet handed on
    for (;;) {
      // PERF NOTE: one table lookup a byte finds both the end of the data and
      // anything that needs a closer look; cell values are a few bytes long,
      // where a memchr for "<" and a second pass would cost more.
      while (p < end_ && scan::kTextClasses[static_cast<unsigned char>(*p)] == scan::kPlain) ++p;
      if (p == end_) return emit(run, p) ? p : nullptr;
      switch (scan::kTextClasses[static_cast<unsigned char>(*p)]) {
        case scan::kLess:
          return emit(run, p) ? p : nullptr;
        case scan::kAmp: {
          if (!emit(run, p)) return nullptr;
          char out[4];
          std::size_t n = 0;
          const char* next = nullptr;
          switch (scan::read_reference(p, end_, out, n, next)) {
            case scan::Ref::kCut:
              return suspend(p);
            case scan::Ref::kBad:
              return decline();
            case scan::Ref::kOk:
              break;
          }
          if (!emit(out, out + n)) return nullptr;
          p = run = next;
          break;
        }
        case scan::kCr:
          if (!emit(run, p)) return nullptr;
          if (p + 1 == end_ && !last_) return suspend(p);  // CR LF may be cut
          if (!emit(scan::kLf, scan::kLf + 1)) return nullptr;
          p += p + 1 < end_ && p[1] == '\n' ? 2 : 1;
          run = p;
          break;
        case scan::kBracket:
          if (end_ - p < 3 && !last_) {  // "]" or "]]" may begin a cut "]]>"
            if (!emit(run, p)) return nullptr;
            return suspend(p);
          }
          if (end_ - p >= 3 && p[1] == ']' && p[2] == '>') return decline();
          ++p;
          break;
        case scan::kHigh:
          // A run of multi-byte characters, as Chinese text is: the
          // three-byte ones from U+1000 to U+EFFF (no overlong form, no
          // surrogate, no U+FFFE) are checked in place.
          do {
            const auto c = static_cast<unsigned char>(*p);
            if (c >= 0xE1 && c <= 0xEE && c != 0xED && end_ - p >= 3 &&
                (static_cast<unsigned char>(p[1]) & 0xC0) == 0x80 &&
                (static_cast<unsigned char>(p[2]) & 0xC0) == 0x80) {
              p += 3;
              continue;
            }
            const int n = scan::xml_utf8_length(reinterpret_cast<Byte>(p), reinterpret_cast<Byte>(end_));
            if (n == 0) return decline();
            if (n < 0) {
              if (!emit(run, p)) return nullptr;
              return suspend(p);
            }
            p += n;
          } while (p < end_ && static_cast<unsigned char>(*p) >= 0x80);
          break;
        default:
          return decline();
      }
    }
  }

  const char* markup(const char* p) {
    const std::size_t left = static_cast<std::size_t>(end_ - p);
    if (left < 2) return suspend(p);
    switch (p[1]) {
      case '/':
        return end_tag(p);
      case '?':
        return processing_instruction(p);
      case '!': {
        const std::string_view have(p, left < 9 ? left : 9);
        if (have.starts_with("<!--")) return comment(p);
        if (have == "<![CDATA[") return cdata(p);
        // Too short to tell a comment or a CDATA section from a DOCTYPE.
        if (left < 9 && (std::string_view("<!--").starts_with(have) || std::string_view("<![CDATA[").starts_with(have)))
          return suspend(p);
        return decline();  // DOCTYPE and the other declarations
      }
      default:
        return start_tag(p);
    }
  }

  // A qualified name at `p`: NCName, or NCName ":" NCName. Returns past it
  // with `colon` its offset (0 for none); end_ when the piece cuts it; null
  // when declined.
  const char* qname(const char* p, std::uint32_t& colon) {
    colon = 0;
    if (p == end_) return end_;
    if (scan::kNameClasses[static_cast<unsigned char>(*p)] != scan::kNameStart) return decline();
    const char* start = p++;
    for (; p < end_; ++p) {
      const std::uint8_t k = scan::kNameClasses[static_cast<unsigned char>(*p)];
      if (k == scan::kNameStart || k == scan::kNameChar) continue;
      if (k != scan::kColon) return p;
      if (colon != 0) return decline();
      if (p + 1 == end_) return end_;
      if (scan::kNameClasses[static_cast<unsigned char>(p[1])] != scan::kNameStart) return decline();
      colon = static_cast<std::uint32_t>(p - start);
    }
    return end_;
  }

  // The namespace of `prefix` in scope; sets unbound_ when there is none.
  Ns resolve(std::string_view prefix) {
    if (prefix == "xml") return {kXmlNs, false};
    if (const auto it = innermost_.find(prefix); it != innermost_.end()) return bindings_[it->second - 1].ns;
    if (!prefix.empty()) unbound_ = true;
    return {};
  }

  void bind(std::string_view prefix, Ns ns) {
    auto [it, added] = innermost_.try_emplace(std::string(prefix), 0);
    bindings_.push_back({it->first, ns, it->second});
    it->second = bindings_.size();
    if (prefix.empty()) default_ns_ = ns;
  }

  std::string_view intern(std::string_view uri) {
    for (const std::string& u : uris_)
      if (u == uri) return u;
    if (uris_.size() >= scan::kMaxNamespaces) return {};
    return uris_.emplace_back(uri);
  }

  // Appends `raw` with references replaced and white space normalised; false
  // for a malformed reference.
  static bool decode_value(std::string_view raw, std::string& out) {
    for (std::size_t i = 0; i < raw.size();) {
      const char c = raw[i];
      if (c == '&') {
        char buf[4];
        std::size_t n = 0;
        const char* next = nullptr;
        if (scan::read_reference(raw.data() + i, raw.data() + raw.size(), buf, n, next) != scan::Ref::kOk) return false;
        out.append(buf, n);
        i = static_cast<std::size_t>(next - raw.data());
      } else if (c == '\r') {
        out += ' ';
        i += i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
      } else {
        out += c == '\t' || c == '\n' ? ' ' : c;
        ++i;
      }
    }
    return true;
  }

  const char* start_tag(const char* p) {
    std::uint32_t colon;
    const char* q = qname(p + 1, colon);
    if (!q) return nullptr;
    if (q == end_) return suspend(p);
    const std::string_view name(p + 1, static_cast<std::size_t>(q - p - 1));
    attributes_.clear();
    flags_.clear();
    // Whether any attribute needs the slow path: a prefix, a namespace
    // declaration, a value to decode. Most tags have none of these.
    bool unusual = false;
    bool empty = false;
    for (;;) {
      const char* s = q;
      while (q < end_ && scan::is_space(*q)) ++q;
      if (q == end_) return suspend(p);
      if (*q == '>') {
        ++q;
        break;
      }
      if (*q == '/') {
        if (q + 1 == end_) return suspend(p);
        if (q[1] != '>') return decline();
        q += 2;
        empty = true;
        break;
      }
      if (q == s || attributes_.full()) return decline();
      std::uint32_t attr_colon;
      const char* a = q;
      q = qname(q, attr_colon);
      if (!q) return nullptr;
      if (q == end_) return suspend(p);
      const std::string_view attr_name(a, static_cast<std::size_t>(q - a));
      while (q < end_ && scan::is_space(*q)) ++q;
      if (q == end_) return suspend(p);
      if (*q++ != '=') return decline();
      while (q < end_ && scan::is_space(*q)) ++q;
      if (q == end_) return suspend(p);
      if (*q != '"' && *q != '\'') return decline();
      const char quote = *q++;
      const char* v = q;
      bool decode = false;
      for (;; ++q) {
        while (q < end_ && scan::kValueClasses[static_cast<unsigned char>(*q)] == scan::kPlain) ++q;
        if (q == end_) return suspend(p);
        const auto c = static_cast<unsigned char>(*q);
        if (c == static_cast<unsigned char>(quote)) break;
        switch (scan::kValueClasses[c]) {
          case scan::kPlain:
          case scan::kBracket:  // the other quote
            continue;
          case scan::kAmp:
          case scan::kCr:
            decode = true;
            continue;
          case scan::kHigh: {
            int n = scan::xml_utf8_length(reinterpret_cast<Byte>(q), reinterpret_cast<Byte>(end_));
            if (n < 0) return suspend(p);
            if (n == 0) return decline();
            q += n - 1;
            continue;
          }
          default:  // "<" or a control character
            return decline();
        }
      }
      const bool declaration = attr_name.starts_with("xmlns") && (attr_name.size() == 5 || attr_colon == 5);
      unusual |= decode || declaration || attr_colon != 0;
      // PERF NOTE: written where the handler reads it; copying the list
      // afterwards stalled on the stores just made.
      Attribute& attribute = attributes_.add();
      attribute.ns = {};
      attribute.local = attr_name;
      attribute.value = std::string_view(v, static_cast<std::size_t>(q - v));
      flags_.push_back({decode, declaration});
      ++q;
    }
    if (depth_ >= kMaxDepth || root_done_) return decline();
    for (std::size_t i = 1; i < attributes_.size(); ++i)
      for (std::size_t k = 0; k < i; ++k)
        if (scan::same(attributes_[k].local, attributes_[i].local)) return decline();  // duplicate attribute

    const std::size_t outer_bindings = bindings_.size();
    if (unusual && !attributes_slow()) return nullptr;
    Ns ns = default_ns_;
    if (colon) {
      const std::string_view prefix = name.substr(0, colon);
      unbound_ = false;
      ns = resolve(prefix);
      if (unbound_ || prefix == "xml" || prefix == "xmlns") return decline();
    }

    const Name resolved{ns.uri, colon ? name.substr(colon + 1) : name, ns.main};
    if constexpr (requires { handler_.simple_element(resolved, depth_ + 1); }) {
      if (!empty && !unusual && !colon && depth_ + 2 <= kMaxDepth && handler_.simple_element(resolved, depth_ + 1))
        if (const char* after = simple_element(q, name, resolved)) return after;
      if (status_ != ScanStatus::kMore) return nullptr;
    }
    ++depth_;
    handler_.start(resolved, Attributes(attributes_.span()), depth_);
    if (stopped()) return nullptr;
    if (empty) {
      handler_.end(resolved, depth_);
      if (stopped()) return nullptr;
      --depth_;
      pop_bindings(outer_bindings);
      if (depth_ == 0) root_done_ = true;
    } else {
      Open& open = open_[static_cast<std::size_t>(depth_ - 1)];
      open.ns = ns;
      open.bindings = outer_bindings;
      open.qname_size = static_cast<std::uint32_t>(name.size());
      open.local_at = colon ? colon + 1 : 0;
      if (name.size() <= kInlineName) {
        std::memcpy(open.name, name.data(), name.size());
      } else {
        open.qname_at = static_cast<std::uint32_t>(names_.size());
        names_.append(name);
      }
    }
    return q;
  }

  // The fast path for the commonest content of all, an element holding one
  // child element of plain text (no reference, no CR), or nothing: `<c r="B2"><v>12</v></c>`,
  // `<c r="B2"/>`'s long form `<c r="B2"></c>`, `<si><t>text</t></si>`. The
  // start tag `name` has just been read up to `q`, without attributes that
  // declare namespaces or need decoding. When exactly such content follows,
  // within the piece, the handler takes the element in one call, as if it had
  // seen its events: handler_.simple(name, attributes, depth, child, text) for
  // `<child>text</child>`, with `child` empty for no content at all. Returns
  // past the element's end tag, or null to read it the general way.
  //   (Only the handler's own error can stop it; a cell cut by the piece, a
  //   reference, a CR, a blank in a tag all go the general way.)
  const char* simple_element(const char* q, std::string_view name, const Name& resolved) {
    const char* p = q;
    auto close_tag = [&](const char* at, std::string_view n) {
      return end_ - at >= static_cast<std::ptrdiff_t>(n.size() + 3) && at[0] == '<' && at[1] == '/' &&
             scan::same(std::string_view(at + 2, n.size()), n) && at[n.size() + 2] == '>';
    };
    std::string_view child, text;
    if (close_tag(p, name)) {
      p += name.size() + 3;
    } else {
      // "<" child ">" text "</" child ">" "</" name ">", child a short plain name.
      if (end_ - p < 4 || p[0] != '<') return nullptr;
      const char* c = p + 1;
      while (c < end_ && c - p <= 8 && scan::kNameClasses[static_cast<unsigned char>(*c)] != scan::kNotName &&
             scan::kNameClasses[static_cast<unsigned char>(*c)] != scan::kColon)
        ++c;
      if (c == p + 1 || c == end_ || *c != '>' ||
          scan::kNameClasses[static_cast<unsigned char>(p[1])] != scan::kNameStart)
        return nullptr;
      child = std::string_view(p + 1, static_cast<std::size_t>(c - p - 1));
      const char* t = c + 1;
      const char* e = t;
      for (;;) {
        while (e < end_ && scan::kTextClasses[static_cast<unsigned char>(*e)] == scan::kPlain) ++e;
        if (e == end_ || scan::kTextClasses[static_cast<unsigned char>(*e)] != scan::kHigh) break;
        const int n = scan::xml_utf8_length(reinterpret_cast<Byte>(e), reinterpret_cast<Byte>(end_));
        if (n <= 0) return nullptr;
        e += n;
      }
      if (e == end_ || *e != '<' || !close_tag(e, child)) return nullptr;
      text = std::string_view(t, static_cast<std::size_t>(e - t));
      p = e + child.size() + 3;
      if (!close_tag(p, name)) return nullptr;
      p += name.size() + 3;
    }
    handler_.simple(resolved, Attributes(attributes_.span()), depth_ + 1, child, text);
    if (stopped()) return nullptr;
    if (depth_ == 0) root_done_ = true;
    return p;
  }

  // Attributes with prefixes, namespace declarations or values to decode:
  // the declarations go into bindings_ and the others into attributes_.
  // False when declined.
  bool attributes_slow() {
    std::array<RawAttribute, scan::kMaxAttributes> raw;
    const std::size_t count = attributes_.size();
    for (std::size_t i = 0; i < count; ++i) raw[i] = {attributes_[i].local, attributes_[i].value, flags_[i]};
    attributes_.clear();
    // Values are decoded into one buffer first, the views taken after.
    values_.clear();
    std::array<std::pair<std::size_t, std::size_t>, scan::kMaxAttributes> decoded;
    for (std::size_t i = 0; i < count; ++i) {
      if (!raw[i].flags.decode) continue;
      const std::size_t at = values_.size();
      if (!decode_value(raw[i].value, values_)) return decline(), false;
      decoded[i] = {at, values_.size() - at};
    }
    auto value_of = [&](std::size_t i) {
      return raw[i].flags.decode ? std::string_view(values_).substr(decoded[i].first, decoded[i].second) : raw[i].value;
    };
    for (std::size_t i = 0; i < count; ++i) {
      if (!raw[i].flags.declaration) continue;
      const std::string_view value = value_of(i);
      const std::string_view prefix = raw[i].qname.size() > 5 ? raw[i].qname.substr(6) : std::string_view{};
      // "xml" and "xmlns" are bound for good; undeclaring a prefix is XML 1.1.
      if (prefix == "xml" || prefix == "xmlns" || value == kXmlNs || value == "http://www.w3.org/2000/xmlns/" ||
          (!prefix.empty() && value.empty()))
        return decline(), false;
      const std::string_view uri = value.empty() ? std::string_view{} : intern(value);
      if (!value.empty() && uri.empty()) return decline(), false;
      const Ns ns{uri, is_main_ns(uri)};
      bind(prefix, ns);
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (raw[i].flags.declaration) continue;
      const std::string_view qn = raw[i].qname;
      const std::size_t c = qn.find(':');
      unbound_ = false;
      const std::string_view attr_ns = c == std::string_view::npos ? std::string_view{} : resolve(qn.substr(0, c)).uri;
      if (unbound_) return decline(), false;
      attributes_.push_back({attr_ns, c == std::string_view::npos ? qn : qn.substr(c + 1), value_of(i)});
    }
    // Two prefixed attributes may still name the same one.
    for (std::size_t i = 0; i < attributes_.size(); ++i)
      for (std::size_t k = 0; k < i; ++k)
        if (!attributes_[i].ns.empty() && attributes_[i].ns == attributes_[k].ns &&
            attributes_[i].local == attributes_[k].local)
          return decline(), false;
    return true;
  }

  // Leaves the bindings in scope outside an element that ends: each of its
  // own uncovers the one it hid.
  void pop_bindings(std::size_t outer) {
    if (bindings_.size() == outer) return;
    bool default_changed = false;
    while (bindings_.size() > outer) {
      const Binding& b = bindings_.back();
      const auto it = innermost_.find(std::string_view(b.prefix));
      default_changed |= b.prefix.empty();
      if (b.shadowed == 0)
        innermost_.erase(it);
      else
        it->second = b.shadowed;
      bindings_.pop_back();
    }
    if (default_changed) default_ns_ = resolve({});
  }

  const char* end_tag(const char* p) {
    std::uint32_t colon;
    const char* q = qname(p + 2, colon);
    if (!q) return nullptr;
    if (q == end_) return suspend(p);
    const std::string_view name(p + 2, static_cast<std::size_t>(q - p - 2));
    while (q < end_ && scan::is_space(*q)) ++q;
    if (q == end_) return suspend(p);
    if (*q != '>' || depth_ == 0) return decline();
    const Open& top = open_[static_cast<std::size_t>(depth_ - 1)];
    if (!scan::same(top.qname(names_), name)) return decline();  // mismatched tag
    handler_.end(Name{top.ns.uri, name.substr(top.local_at), top.ns.main}, depth_);
    if (stopped()) return nullptr;
    --depth_;
    pop_bindings(top.bindings);
    if (top.qname_size > kInlineName) names_.resize(top.qname_at);
    if (depth_ == 0) root_done_ = true;
    return q + 1;
  }

  // Allowed XML characters only, for comments, processing instructions and
  // CDATA sections.
  static bool valid_chars(const char* p, const char* end) {
    for (; p < end; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if ((c >= 0x20 && c < 0x80) || c == '\t' || c == '\n' || c == '\r') continue;
      if (c < 0x20) return false;
      int n = scan::xml_utf8_length(reinterpret_cast<Byte>(p), reinterpret_cast<Byte>(end));
      if (n <= 0) return false;
      p += n - 1;
    }
    return true;
  }

  const char* comment(const char* p) {
    for (const char* s = p + 4;;) {
      const char* dash = static_cast<const char*>(std::memchr(s, '-', static_cast<std::size_t>(end_ - s)));
      if (!dash || end_ - dash < 3) return suspend(p);
      if (dash[1] != '-') {
        s = dash + 1;
        continue;
      }
      // "--" may only end the comment.
      if (dash[2] != '>' || !valid_chars(p + 4, dash)) return decline();
      return dash + 3;
    }
  }

  const char* processing_instruction(const char* p) {
    std::uint32_t colon;
    const char* t = qname(p + 2, colon);
    if (!t) return nullptr;
    if (t == end_) return suspend(p);
    const std::string_view target(p + 2, static_cast<std::size_t>(t - p - 2));
    // "xml" in any case is the declaration, allowed only at the start.
    if (colon || platform::equal_ignoring_ascii_case(target, "xml")) return decline();
    if (!scan::is_space(*t) && *t != '?') return decline();
    for (const char* s = t;;) {
      const char* mark = static_cast<const char*>(std::memchr(s, '?', static_cast<std::size_t>(end_ - s)));
      if (!mark || mark + 1 == end_) return suspend(p);
      if (mark[1] != '>') {
        s = mark + 1;
        continue;
      }
      if (mark != t && (!scan::is_space(*t) || !valid_chars(t, mark))) return decline();
      return mark + 2;
    }
  }

  const char* cdata(const char* p) {
    if (depth_ == 0) return decline();
    const char* q = p + 9;
    for (const char* s = q;;) {
      const char* b = static_cast<const char*>(std::memchr(s, ']', static_cast<std::size_t>(end_ - s)));
      if (!b || end_ - b < 3) return suspend(p);
      if (b[1] != ']' || b[2] != '>') {
        s = b + 1;
        continue;
      }
      if (!valid_chars(q, b)) return decline();
      // Line ends are normalised in CDATA sections too.
      const char* run = q;
      for (const char* c = q; c < b; ++c) {
        if (*c != '\r') continue;
        if (!emit(run, c) || !emit(scan::kLf, scan::kLf + 1)) return nullptr;
        if (c + 1 < b && c[1] == '\n') ++c;
        run = c + 1;
      }
      return emit(run, b) ? b + 3 : nullptr;
    }
  }

  H& handler_;
  const char* end_ = nullptr;
  const char* resume_ = nullptr;  // where a suspended scan goes on
  bool last_ = false;
  ScanStatus status_ = ScanStatus::kMore;
  bool prolog_done_ = false;
  bool root_done_ = false;
  bool unbound_ = false;
  int depth_ = 0;
  std::array<Open, kMaxDepth> open_;  // by depth, from 1
  std::string names_;                 // the long qualified names of the open elements, end to end
  std::vector<Binding> bindings_;
  // Each prefix in scope, and 1 + the index of its innermost binding.
  std::unordered_map<std::string, std::size_t, PrefixHash, std::equal_to<>> innermost_;
  Ns default_ns_;                 // the innermost default namespace in scope
  std::deque<std::string> uris_;  // interned namespace names: views into them stay valid
  scan::SmallList<RawFlags, scan::kMaxAttributes> flags_;
  scan::SmallList<Attribute, scan::kMaxAttributes> attributes_;
  std::string values_;
};

// Feeds a document's pieces to a Scanner: the end of a piece that the scanner
// could not consume (a token it cuts) is put in front of the next piece, in
// the room the piece leaves before its data, or joined to it in a buffer of
// its own when it does not fit.
template <typename H>
class PieceScanner {
 public:
  explicit PieceScanner(H& handler) : scanner_(handler) {}

  // The next piece; `headroom` bytes before `data` may be written. False
  // once the scan has ended (status() says how).
  bool feed(char* data, std::size_t size, std::size_t headroom) {
    const char* at;
    std::size_t n;
    if (carry_.size() <= headroom) {
      char* start = data - carry_.size();
      std::memcpy(start, carry_.data(), carry_.size());
      at = start;
      n = carry_.size() + size;
    } else {
      joined_.assign(carry_).append(data, size);
      at = joined_.data();
      n = joined_.size();
    }
    std::size_t consumed = 0;
    status_ = scanner_.feed(at, n, false, consumed);
    if (status_ != ScanStatus::kMore) return false;
    carry_.assign(at + consumed, n - consumed);
    return true;
  }
  // The end of the document: what the scan comes to.
  ScanStatus finish() {
    if (status_ != ScanStatus::kMore) return status_;
    std::size_t consumed = 0;
    return status_ = scanner_.feed(carry_.data(), carry_.size(), true, consumed);
  }
  ScanStatus status() const { return status_; }

 private:
  Scanner<H> scanner_;
  ScanStatus status_ = ScanStatus::kMore;
  std::string carry_;   // the end of the last piece, a token it cut off
  std::string joined_;  // carry and piece, when the carry outgrows the room
};

}  // namespace xlsx::xml
