/*
 * Turns one decoded record field into a Value and renders it as compact text, as JSON, or as the
 * difference between two sides. value_of() reads through protobuf reflection and fills the one
 * member its kind calls for; the functions that print or compare then pick that member from
 * facts_of(kind), so a Value must be passed on with the kind it was read by. Map entries leave
 * value_of() sorted, and delta() depends on that order. append_key_json() works the other way,
 * from text already rendered back to a JSON value. The functions keep no state between calls.
 */
#include "diff/values.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "output/json_writer.h"
#include "output/quoted.h"
#include "platform/platform.h"

namespace agc::diff {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

std::string number_text(std::int64_t n) { return std::to_string(n); }

std::string list_text(const std::vector<std::int64_t>& numbers) {
  std::string out = "[";
  // No blank follows the comma, so a list stays one word in a report.
  for (std::size_t i = 0; i < numbers.size(); ++i) out += (i ? "," : "") + number_text(numbers[i]);
  return out + "]";
}

std::string list_text(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + quoted(texts[i]);
  return out + "]";
}

std::string map_text(const std::vector<std::pair<std::int64_t, std::int64_t>>& entries) {
  std::string out = "{";
  for (std::size_t i = 0; i < entries.size(); ++i)
    out += (i ? "," : "") + number_text(entries[i].first) + ":" + number_text(entries[i].second);
  return out + "}";
}

// The elements of `a` that `b` lacks, counted with their multiplicity, in
// the order of `a`.
template <typename T>
std::vector<T> missing_from(const std::vector<T>& a, const std::vector<T>& b) {
  // How many copies of each element of `b` are still free to cancel one in `a`. With a = [5,5,7]
  // and b = [5], the first 5 uses up the single copy, and the result is [5,7].
  std::map<T, std::size_t> left;
  for (const T& x : b) ++left[x];
  std::vector<T> out;
  for (const T& x : a) {
    auto it = left.find(x);
    if (it != left.end() && it->second > 0)
      --it->second;
    else
      out.push_back(x);
  }
  return out;
}

// An integer as JSON: a number, or its decimal text as a string beyond
// ±2^53, where a JavaScript number would round it.
void append_integer(std::int64_t n, std::string& out) {
  // The bound itself still goes out as a number; 2^53 + 1 is the first positive value written as a
  // string.
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  if (n > kExact || n < -kExact)
    json::append_string(number_text(n), out);
  else
    json::append_number(n, out);
}

// The text that quoted() shows as `shown`: its escapes undone.
std::string unquoted(std::string_view shown) {
  // The quotes are dropped only as a pair; the size test keeps a lone quote from counting as both
  // ends.
  if (shown.size() >= 2 && shown.front() == '"' && shown.back() == '"') shown = shown.substr(1, shown.size() - 2);
  std::string text;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept as it is.
    if (shown[i] != '\\' || i + 1 == shown.size()) {
      text += shown[i];
      continue;
    }
    const char c = shown[++i];
    if (c == 'n') {
      text += '\n';
    } else if (c == 't') {
      text += '\t';
    } else if (c == 'x' && i + 2 < shown.size()) {
      // Both hex digits are known to be inside `shown` here: \x41 gives the byte 0x41. A shorter
      // tail such as \x4 takes the last branch instead and comes out as x4.
      unsigned byte = 0;
      std::from_chars(shown.data() + i + 1, shown.data() + i + 3, byte, 16);
      text += static_cast<char>(byte);
      // Passes the two digits; the loop's own step then leaves the second one behind.
      i += 2;
    } else {
      text += c;  // \" and \\ stand for themselves
    }
  }
  return text;
}

using platform::utf8_starts_character;

// The byte where the `n`th character before byte `end` of `text` starts
// (0 when there are fewer), and how many characters that passes.
std::pair<std::size_t, std::size_t> characters_back(std::string_view text, std::size_t end, std::size_t n) {
  std::size_t at = end, passed = 0;
  while (at > 0 && passed < n) {
    --at;
    // Continuation bytes are stepped over without being counted, so `at` stops on a character's
    // first byte when `n` is reached.
    if (utf8_starts_character(text[at])) ++passed;
  }
  return {at, passed};
}

// The byte past the `n`th character from byte `start` of `text`.
std::size_t characters_on(std::string_view text, std::size_t start, std::size_t n) {
  std::size_t at = start;
  for (std::size_t passed = 0; at < text.size() && passed < n; ++passed) {
    // The first byte is passed whatever it is, which guarantees progress; the bytes that continue
    // it follow.
    ++at;
    while (at < text.size() && !utf8_starts_character(text[at])) ++at;
  }
  return at;
}

}  // namespace

// `kind` must agree with the field's declared type, since reflection's typed getters abort on a
// mismatch. A scalar left unset reads as its default, so it still yields one element.
Value value_of(const Message& record, const FieldDescriptor& field, FieldKind kind) {
  const Reflection& r = *record.GetReflection();
  Value v;
  switch (kind) {
    case FieldKind::kInt32:
      v.numbers.push_back(r.GetInt32(record, &field));
      break;
    case FieldKind::kInt64:
      v.numbers.push_back(r.GetInt64(record, &field));
      break;
    case FieldKind::kString:
      v.texts.push_back(r.GetString(record, &field));
      break;
    case FieldKind::kInt32List:
      for (int i = 0, n = r.FieldSize(record, &field); i < n; ++i)
        v.numbers.push_back(r.GetRepeatedInt32(record, &field, i));
      break;
    case FieldKind::kInt64List:
      for (int i = 0, n = r.FieldSize(record, &field); i < n; ++i)
        v.numbers.push_back(r.GetRepeatedInt64(record, &field, i));
      break;
    case FieldKind::kStringList:
      for (int i = 0, n = r.FieldSize(record, &field); i < n; ++i)
        v.texts.push_back(r.GetRepeatedString(record, &field, i));
      break;
    case FieldKind::kInt64Map: {
      // A map is a list of entry records to reflection, in no set order.
      const FieldDescriptor* key = field.message_type()->map_key();
      const FieldDescriptor* value = field.message_type()->map_value();
      for (int i = 0, n = r.FieldSize(record, &field); i < n; ++i) {
        const Message& entry = r.GetRepeatedMessage(record, &field, i);
        const Reflection& er = *entry.GetReflection();
        v.entries.emplace_back(er.GetInt64(entry, key), er.GetInt64(entry, value));
      }
      // Gives equal maps equal vectors, which Value's operator== needs, and puts the keys in the
      // rising order that delta() merges by.
      std::sort(v.entries.begin(), v.entries.end());
      break;
    }
  }
  return v;
}

// What follows dispatches on a kind's facts: a scalar, a list or a map, of
// texts or of integers.
using Shape = FieldKindFacts::Shape;

std::string value_text(FieldKind kind, const Value& v) {
  const FieldKindFacts facts = facts_of(kind);
  switch (facts.shape) {
    case Shape::kScalar:
      // A Value holding no element prints as the scalar's default, an empty quoted text here and 0
      // below.
      if (facts.texts) return quoted(v.texts.empty() ? std::string_view() : std::string_view(v.texts.front()));
      return v.numbers.empty() ? "0" : number_text(v.numbers.front());
    case Shape::kList:
      return facts.texts ? list_text(v.texts) : list_text(v.numbers);
    case Shape::kMap:
      return map_text(v.entries);
  }
  return "";
}

void append_value_json(FieldKind kind, const Value& v, std::string& out) {
  const FieldKindFacts facts = facts_of(kind);
  // Writes one element from the member the kind uses; `i` must be in range, so the scalar case
  // tests for emptiness first.
  auto element = [&](std::size_t i) {
    if (facts.texts)
      json::append_string(v.texts[i], out);
    else
      append_integer(v.numbers[i], out);
  };
  switch (facts.shape) {
    case Shape::kScalar:
      if (facts.texts ? v.texts.empty() : v.numbers.empty())
        out += facts.texts ? "\"\"" : "0";
      else
        element(0);
      return;
    case Shape::kList:
      out += "[";
      for (std::size_t i = 0, n = facts.texts ? v.texts.size() : v.numbers.size(); i < n; ++i) {
        if (i) out += ", ";
        element(i);
      }
      out += "]";
      return;
    case Shape::kMap:
      out += "{";
      for (std::size_t i = 0; i < v.entries.size(); ++i) {
        if (i) out += ", ";
        // JSON object keys must be strings, so a map key is written as text however small it is,
        // while its value goes through append_integer().
        json::append_string(number_text(v.entries[i].first), out);
        out += ": ";
        append_integer(v.entries[i].second, out);
      }
      out += "}";
      return;
  }
}

void append_key_json(FieldKind kind, std::string_view key, std::string& out) {
  const FieldKindFacts facts = facts_of(kind);
  // The key counts as an integer only if parsing reaches its end; a text such as 12a is written as
  // a string.
  std::int64_t n = 0;
  if (facts.shape == Shape::kScalar && facts.texts)
    json::append_string(unquoted(key), out);
  else if (facts.shape == Shape::kScalar && std::from_chars(key.data(), key.data() + key.size(), n).ptr == key.end())
    append_integer(n, out);
  else
    json::append_string(key, out);
}

std::pair<std::string, std::string> changed_parts(std::string_view before, std::string_view after) {
  // Quoted texts keep their quotes, the elisions within them.
  auto is_quoted = [](std::string_view text) { return text.size() >= 2 && text.front() == '"' && text.back() == '"'; };
  // The recursion compares what lies inside the quotes and puts them back afterwards, so an
  // elision mark lands within them.
  if (is_quoted(before) && is_quoted(after)) {
    auto [old_part, new_part] = changed_parts(before.substr(1, before.size() - 2), after.substr(1, after.size() - 2));
    return {'"' + old_part + '"', '"' + new_part + '"'};
  }
  // The common prefix and suffix, each ending on a character's start.
  std::size_t prefix = 0;
  const std::size_t shorter = std::min(before.size(), after.size());
  while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
  // Two different characters can share their first bytes: é (C3 A9) and è (C3 A8) agree on C3. The
  // prefix then backs up to the start of the character, so neither text is cut inside it.
  auto splits = [&](std::string_view text) { return prefix < text.size() && !utf8_starts_character(text[prefix]); };
  while (prefix > 0 && (splits(before) || splits(after))) --prefix;
  // The suffix may use only bytes the prefix left over in the shorter text, or the two would
  // overlap: for aa and aaa the prefix is 2 and the suffix 0. Checking `before` alone for a
  // character start is enough, as the suffix bytes are the same in both texts.
  std::size_t suffix = 0;
  while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;
  while (suffix > 0 && !utf8_starts_character(before[before.size() - suffix])) --suffix;
  // Each is cut to its last (first) kChangeContext characters where that
  // leaves out as many again.
  std::size_t from = 0;
  // With kChangeContext at 12, a common prefix of 23 characters is kept whole, and one of 24 or
  // more is cut to its last 12. `from` is a byte offset valid in both texts, because it lies
  // within their common prefix.
  if (characters_back(before, prefix, 2 * kChangeContext).second == 2 * kChangeContext)
    from = characters_back(before, prefix, kChangeContext).first;
  const std::string_view common_end = before.substr(before.size() - suffix);
  // Bytes of the common suffix that stay visible, by the same rule as the prefix but counted from
  // the suffix's start.
  std::size_t kept_end = suffix;
  if (characters_back(common_end, common_end.size(), 2 * kChangeContext).second == 2 * kChangeContext)
    kept_end = characters_on(common_end, 0, kChangeContext);
  auto part = [&](std::string_view text) {
    // The texts may differ in length, so the end is measured from each one's own back. It cannot
    // fall before `from`, since prefix and suffix do not overlap.
    const std::size_t end = text.size() - suffix + kept_end;
    return std::string(from ? "…" : "") + std::string(text.substr(from, end - from)) + (kept_end < suffix ? "…" : "");
  };
  return {part(before), part(after)};
}

Delta delta(FieldKind kind, const Value& before, const Value& after) {
  const FieldKindFacts facts = facts_of(kind);
  Delta d;
  switch (facts.shape) {
    case Shape::kScalar:
      return d;
    case Shape::kList: {
      // Generic so that texts and numbers share it. A part with no elements is left as an empty
      // string, where list_text() would give a pair of brackets.
      auto gained_and_lost = [&](const auto& old_elements, const auto& new_elements) {
        const auto added = missing_from(new_elements, old_elements);
        const auto removed = missing_from(old_elements, new_elements);
        if (!added.empty()) d.added = list_text(added);
        if (!removed.empty()) d.removed = list_text(removed);
      };
      if (facts.texts)
        gained_and_lost(before.texts, after.texts);
      else
        gained_and_lost(before.numbers, after.numbers);
      return d;
    }
    case Shape::kMap: {
      // Both sides are in rising key order: one merge finds all three parts.
      std::vector<std::pair<std::int64_t, std::int64_t>> added, removed;
      std::string changed;
      auto a = before.entries.begin(), b = after.entries.begin();
      // From {1:100,2:200} to {2:250,3:300}: key 1 is lower than 2, so it was removed; key 2 is on
      // both sides with another value, giving 2:200->250; the old side is then used up, so key 3
      // was added.
      while (a != before.entries.end() || b != after.entries.end()) {
        // The end tests come before the key comparisons so that an exhausted side is never
        // dereferenced.
        if (b == after.entries.end() || (a != before.entries.end() && a->first < b->first)) {
          removed.push_back(*a++);
        } else if (a == before.entries.end() || b->first < a->first) {
          added.push_back(*b++);
        } else {
          if (a->second != b->second)
            changed += (changed.empty() ? "" : ",") + number_text(a->first) + ":" + number_text(a->second) + "->" +
                       number_text(b->second);
          // A key on both sides advances both iterators, even when its value is unchanged and
          // nothing is recorded.
          ++a, ++b;
        }
      }
      if (!added.empty()) d.added = map_text(added);
      if (!removed.empty()) d.removed = map_text(removed);
      if (!changed.empty()) d.changed = "{" + changed + "}";
      return d;
    }
  }
  return d;
}

}  // namespace agc::diff
