#include "diff/table_diff.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "diff/sheet_changes.h"

namespace agc::diff {
namespace {

using google::protobuf::Message;

// Length of the longest rising run (not necessarily adjacent) in `values`,
// which are distinct: patience sorting, O(n log n).
std::size_t longest_rising(const std::vector<std::size_t>& values) {
  std::vector<std::size_t> tails;  // tails[k]: the least end of a rising run of length k + 1
  for (std::size_t v : values) {
    auto it = std::lower_bound(tails.begin(), tails.end(), v);
    if (it == tails.end())
      tails.push_back(v);
    else
      *it = v;
  }
  return tails.size();
}

class Comparison {
 public:
  Comparison(const TableRecords& before, const TableRecords& after) : before_(before), after_(after) {}

  TableDiff run() {
    diff_.before = &before_;
    diff_.after = &after_;
    diff_.plan = &before_.plan();
    diff_.old_records = before_.size();
    diff_.new_records = after_.size();
    std::unordered_map<std::string_view, std::size_t> old_at, new_at;
    const bool unique_old = index(before_, old_at);
    const bool unique_new = index(after_, new_at);
    diff_.by_key = unique_old && unique_new;
    if (diff_.by_key)
      match_by_key(old_at, new_at);
    else
      match_by_position();
    return std::move(diff_);
  }

 private:
  // Maps each first-field value of `side` to its record; false when a value
  // repeats, each repeated one noted in the diff.
  bool index(const TableRecords& side, std::unordered_map<std::string_view, std::size_t>& at) {
    at.reserve(side.size());
    std::unordered_map<std::string_view, std::size_t> counts;  // repeated values only
    for (std::size_t i = 0; i < side.size(); ++i) {
      auto [it, fresh] = at.emplace(side.key(i), i);
      if (!fresh) ++counts.try_emplace(side.key(i), 1).first->second;
    }
    // Noted in the side's order: the first row of each repeated value.
    for (std::size_t i = 0; i < side.size(); ++i) {
      auto it = counts.find(side.key(i));
      if (it == counts.end() || at[it->first] != i) continue;
      note_repeated(it->first, it->second, &side == &before_);
    }
    return counts.empty();
  }

  void note_repeated(std::string_view key, std::size_t count, bool old_side) {
    for (RepeatedKey& r : diff_.repeated) {
      if (r.key != key) continue;
      (old_side ? r.old_count : r.new_count) = count;
      return;
    }
    ++diff_.repeated_count;
    if (diff_.repeated.size() < kRepeatedKeysKept)
      diff_.repeated.push_back({std::string(key), old_side ? count : 0, old_side ? 0 : count});
  }

  void match_by_key(const std::unordered_map<std::string_view, std::size_t>& old_at,
                    const std::unordered_map<std::string_view, std::size_t>& new_at) {
    std::vector<std::size_t> matched;  // old position of each matched row, in new order
    matched.reserve(std::min(before_.size(), after_.size()));
    for (std::size_t j = 0; j < after_.size(); ++j) {
      auto it = old_at.find(after_.key(j));
      if (it == old_at.end()) {
        diff_.added.push_back(j);
        continue;
      }
      matched.push_back(it->second);
      compare_rows(it->second, j);
    }
    for (std::size_t i = 0; i < before_.size(); ++i)
      if (!new_at.count(before_.key(i))) diff_.removed.push_back(i);
    diff_.moved = matched.size() - longest_rising(matched);
  }

  void match_by_position() {
    const std::size_t both = std::min(before_.size(), after_.size());
    for (std::size_t i = 0; i < both; ++i) compare_rows(i, i);
    for (std::size_t j = both; j < after_.size(); ++j) diff_.added.push_back(j);
    for (std::size_t i = both; i < before_.size(); ++i) diff_.removed.push_back(i);
  }

  void compare_rows(std::size_t i, std::size_t j) {
    // Canonical encodings: equal bytes, equal records, and the other way round.
    if (before_.record(i) != after_.record(j)) diff_.changed.push_back({i, j});
  }

  const TableRecords& before_;
  const TableRecords& after_;
  TableDiff diff_;
};

}  // namespace

TableDiff compare(const TableRecords& before, const TableRecords& after) {
  TableDiff diff = Comparison(before, after).run();
  if (before.sheet() && after.sheet()) diff.sheet = sheet_changes(*before.sheet(), *after.sheet());
  return diff;
}

RowReader::RowReader(const TableDiff& diff)
    : diff_(diff), old_record_(diff.before->new_record()), new_record_(diff.after->new_record()) {}

std::string RowReader::key(const TableRecords& side, std::size_t index) const {
  return diff_.by_key ? side.key(index) : std::to_string(index + 1);
}

std::vector<Value> RowReader::values(const TableRecords& side, std::size_t index) {
  Message& record = &side == diff_.before ? *old_record_ : *new_record_;
  side.decode(index, record);
  const std::vector<FieldPlan>& fields = side.plan().fields;
  std::vector<Value> values;
  values.reserve(fields.size());
  for (std::size_t f = 0; f < fields.size(); ++f)
    values.push_back(value_of(record, *side.row_type().field(static_cast<int>(f)), fields[f].kind));
  return values;
}

std::vector<FieldChange> RowReader::changes(const ChangedRow& row) {
  const TableRecords& before = *diff_.before;
  const TableRecords& after = *diff_.after;
  before.decode(row.old_index, *old_record_);
  after.decode(row.new_index, *new_record_);
  std::vector<FieldChange> changes;
  const std::vector<FieldPlan>& fields = before.plan().fields;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    const google::protobuf::FieldDescriptor& field = *before.row_type().field(static_cast<int>(f));
    Value a = value_of(*old_record_, field, fields[f].kind);
    Value b = value_of(*new_record_, field, fields[f].kind);
    if (a == b) continue;
    std::string cell =
        after.source() == Source::kWorkbook ? after.cell(row.new_index, f) : before.cell(row.old_index, f);
    changes.push_back(
        {f, std::move(cell), std::move(a), std::move(b), before.why(row.old_index, f), after.why(row.new_index, f)});
  }
  return changes;
}

}  // namespace agc::diff
