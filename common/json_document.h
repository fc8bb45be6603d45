// The JSON documents of the tools (agc-check --json, agc-diff --json, ...),
// written a value at a time: callers say what comes (an object, a member, a
// value) and how it is laid out, never a comma, a quote or an indent.
//
// Layout: a container's members (or elements) each on a line of their own,
// two blanks deeper than the line the container opened on, its closing
// bracket back on that line's depth; or all on the container's line, after
// ", ". An inline container may still start a member on a new line
// (break_line()), two blanks deeper than its opening line.
//
//   {                                      Layout::kLines
//     "path": "DB_Task.xlsx",
//     "range": {"first_row": 1, "last_row": 14},    Layout::kInline
//     "rows": []
//   }
//
// Strings are escaped as the rendering escapes them (json::append_string):
// every byte that begins no valid UTF-8 sequence is U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace agc {

class JsonDocument {
 public:
  enum class Layout { kLines, kInline };

  // Appends to `out`; the document may be taken from it in pieces, as long
  // as what is taken is whole.
  explicit JsonDocument(std::string& out) : out_(out) {}

  JsonDocument& begin_object(Layout layout = Layout::kLines) { return open('{', layout); }
  JsonDocument& begin_array(Layout layout = Layout::kLines) { return open('[', layout); }
  // Closes the innermost open object or array.
  JsonDocument& end();
  // Names the next value: a member of the innermost object.
  JsonDocument& key(std::string_view name);
  // The next member or element of an inline container starts a new line
  // (or its closing bracket, when end() comes next: on the line's depth the
  // container opened on).
  JsonDocument& break_line() {
    break_next_ = true;
    return *this;
  }

  JsonDocument& value(std::string_view text);
  JsonDocument& value(const char* text) { return value(std::string_view(text)); }
  JsonDocument& value(std::int64_t number);
  JsonDocument& value(std::uint64_t number);
  JsonDocument& value(int number) { return value(static_cast<std::int64_t>(number)); }
  JsonDocument& value(unsigned number) { return value(static_cast<std::uint64_t>(number)); }
  JsonDocument& value(bool truth);
  JsonDocument& null();
  // A value already written as JSON by someone who knows its shape (a
  // record's field value); it is taken as it is.
  JsonDocument& raw(std::string_view json);

  // Members and elements may follow: `key(name).value(...)` and the like.
  template <typename T>
  JsonDocument& member(std::string_view name, const T& v) {
    return key(name).value(v);
  }

  // Ends the document with a line break. Every container must be closed.
  void finish() { out_ += '\n'; }

 private:
  struct Open {
    char closer;
    Layout layout;
    std::size_t line_depth;  // blanks before the line it opened on
    std::size_t items = 0;
  };
  JsonDocument& open(char opener, Layout layout);
  // Puts what goes before the next item: a separator, a line break and its
  // indent, or the blank after a key.
  void before_value();
  void new_line(std::size_t depth);

  std::string& out_;
  std::vector<Open> open_;
  std::size_t line_depth_ = 0;  // blanks before the current line
  bool after_key_ = false;
  bool break_next_ = false;
};

}  // namespace agc
