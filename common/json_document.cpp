/*
 * Writes JSON text piece by piece into the caller's string. Every item passes through
 * before_value(), which reads the innermost entry of the open_ stack to place commas, breaks and
 * indents. open() pushes an entry and end() pops it, so the calls must nest.
 */
#include "common/json_document.h"

#include "output/json_writer.h"

namespace agc {

void JsonDocument::new_line(std::size_t depth) {
  out_ += '\n';
  out_.append(depth, ' ');
  line_depth_ = depth;
}

void JsonDocument::before_value() {
  // key() has already placed the separator and counted this member, so its value follows directly.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  Open& o = open_.back();
  if (o.items++ > 0) out_ += o.layout == Layout::kLines || break_next_ ? "," : ", ";
  if (o.layout == Layout::kLines || break_next_) new_line(o.line_depth + 2);
  break_next_ = false;
}

JsonDocument& JsonDocument::open(char opener, Layout layout) {
  before_value();
  out_ += opener;
  // line_depth_ is saved here because nested lines change it before the closer needs it.
  open_.push_back({opener == '{' ? '}' : ']', layout, line_depth_});
  return *this;
}

JsonDocument& JsonDocument::end() {
  const Open o = open_.back();
  open_.pop_back();
  // With no items and no pending break the closer follows the opener directly, giving [] or {}.
  if ((o.layout == Layout::kLines && o.items > 0) || break_next_) new_line(o.line_depth);
  break_next_ = false;
  out_ += o.closer;
  return *this;
}

JsonDocument& JsonDocument::key(std::string_view name) {
  before_value();
  json::append_string(name, out_);
  out_ += ": ";
  after_key_ = true;
  return *this;
}

JsonDocument& JsonDocument::value(std::string_view text) {
  before_value();
  json::append_string(text, out_);
  return *this;
}

JsonDocument& JsonDocument::value(std::int64_t number) {
  before_value();
  json::append_number(number, out_);
  return *this;
}

JsonDocument& JsonDocument::value(std::uint64_t number) {
  before_value();
  json::append_number(number, out_);
  return *this;
}

JsonDocument& JsonDocument::value(bool truth) {
  before_value();
  out_ += truth ? "true" : "false";
  return *this;
}

JsonDocument& JsonDocument::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonDocument& JsonDocument::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

}  // namespace agc
