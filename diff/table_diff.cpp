#include "diff/table_diff.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "diff/sheet_changes.h"

namespace agc::diff {
namespace {

using google::protobuf::Message;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Positions in `values` (distinct numbers) of a longest rising run, not
// necessarily adjacent, in order: patience sorting, O(n log n).
std::vector<std::size_t> longest_rising(const std::vector<std::size_t>& values) {
  std::vector<std::size_t> tails;  // tails[k]: the position of the least end of a rising run of length k + 1
  std::vector<std::size_t> before(values.size());  // the position before each one in its run, or kNone
  for (std::size_t p = 0; p < values.size(); ++p) {
    auto it = std::lower_bound(tails.begin(), tails.end(), values[p],
                               [&](std::size_t at, std::size_t v) { return values[at] < v; });
    before[p] = it == tails.begin() ? kNone : *(it - 1);
    if (it == tails.end())
      tails.push_back(p);
    else
      *it = p;
  }
  std::vector<std::size_t> run(tails.size());
  for (std::size_t k = run.size(), p = tails.empty() ? kNone : tails.back(); k-- > 0; p = before[p]) run[k] = p;
  return run;
}

// The alignments of a group's rows by content nest at most this deep: each
// level costs one pass over the rows left, so a hostile group costs a fixed
// number of passes at most.
constexpr int kAlignDepth = 8;

class Comparison {
 public:
  Comparison(const TableRecords& before, const TableRecords& after) : before_(before), after_(after) {}

  TableDiff run() {
    diff_.before = &before_;
    diff_.after = &after_;
    diff_.plan = &before_.plan();
    diff_.key_field = before_.key_field();
    diff_.old_records = before_.size();
    diff_.new_records = after_.size();
    old_of_new_.assign(after_.size(), kNone);
    old_matched_.assign(before_.size(), false);
    match_keys();
    collect();
    return std::move(diff_);
  }

 private:
  // The rows of one key value on each side.
  struct Group {
    std::size_t old_count = 0, new_count = 0;
    std::size_t old_first = kNone, new_first = kNone;  // its first row on each side, or kNone
  };

  // Matches each value unique on both sides to its row; the rows of each
  // value that repeats are aligned by content, a group at a time.
  void match_keys() {
    std::unordered_map<std::string_view, std::size_t> group_of;  // key -> index in groups
    group_of.reserve(std::max(before_.size(), after_.size()));
    std::vector<Group> groups;
    std::vector<std::size_t> old_group(before_.size()), new_group(after_.size());
    for (const bool old_side : {true, false}) {
      const TableRecords& side = old_side ? before_ : after_;
      std::vector<std::size_t>& group_at = old_side ? old_group : new_group;
      for (std::size_t i = 0; i < side.size(); ++i) {
        auto [it, fresh] = group_of.try_emplace(side.key(i), groups.size());
        if (fresh) groups.emplace_back();
        Group& g = groups[it->second];
        group_at[i] = it->second;
        std::size_t& first = old_side ? g.old_first : g.new_first;
        if (first == kNone) first = i;
        ++(old_side ? g.old_count : g.new_count);
      }
    }
    group_of = {};
    auto repeats = [](const Group& g) { return g.old_count > 1 || g.new_count > 1; };
    // Noted in the sides' order, old then new: the first row of each
    // repeated value.
    std::vector<bool> noted(groups.size(), false);
    for (const bool old_side : {true, false}) {
      const TableRecords& side = old_side ? before_ : after_;
      const std::vector<std::size_t>& group_at = old_side ? old_group : new_group;
      for (std::size_t i = 0; i < side.size(); ++i) {
        const Group& g = groups[group_at[i]];
        if (!repeats(g) || noted[group_at[i]]) continue;
        noted[group_at[i]] = true;
        ++diff_.repeated_count;
        if (diff_.repeated.size() < kRepeatedKeysKept)
          diff_.repeated.push_back({side.key(i), g.old_count, g.new_count});
      }
    }
    for (const Group& g : groups)
      if (!repeats(g) && g.old_count == 1 && g.new_count == 1) match(g.old_first, g.new_first);
    if (diff_.repeated_count == 0) return;

    // The rows of the repeated values, a group's rows together and in order
    // on each side (a counting sort by group).
    std::vector<std::size_t> old_start(groups.size() + 1, 0), new_start(groups.size() + 1, 0);
    for (std::size_t k = 0; k < groups.size(); ++k) {
      const bool r = repeats(groups[k]);
      old_start[k + 1] = old_start[k] + (r ? groups[k].old_count : 0);
      new_start[k + 1] = new_start[k] + (r ? groups[k].new_count : 0);
    }
    std::vector<std::size_t> old_rows(old_start.back()), new_rows(new_start.back());
    {
      std::vector<std::size_t> old_fill(old_start.begin(), old_start.end() - 1),
          new_fill(new_start.begin(), new_start.end() - 1);
      for (std::size_t i = 0; i < before_.size(); ++i)
        if (repeats(groups[old_group[i]])) old_rows[old_fill[old_group[i]]++] = i;
      for (std::size_t j = 0; j < after_.size(); ++j)
        if (repeats(groups[new_group[j]])) new_rows[new_fill[new_group[j]]++] = j;
    }
    old_group = {};
    new_group = {};
    old_hash_.resize(before_.size());
    new_hash_.resize(after_.size());
    const std::hash<std::string_view> hash;
    for (std::size_t i : old_rows) old_hash_[i] = hash(before_.record(i));
    for (std::size_t j : new_rows) new_hash_[j] = hash(after_.record(j));
    for (std::size_t k = 0; k < groups.size(); ++k) {
      if (!repeats(groups[k])) continue;
      const std::span<const std::size_t> o(old_rows.data() + old_start[k], old_rows.data() + old_start[k + 1]);
      const std::span<const std::size_t> n(new_rows.data() + new_start[k], new_rows.data() + new_start[k + 1]);
      align(o, n, 0);
      match_moved(o, n);
    }
  }

  bool equal(std::size_t i, std::size_t j) const {
    return old_hash_[i] == new_hash_[j] && before_.record(i) == after_.record(j);
  }

  void match(std::size_t i, std::size_t j) {
    old_of_new_[j] = i;
    old_matched_[i] = true;
  }

  // Aligns rows `o` (old side) with rows `n` (new side), each in order:
  // equal leading and trailing records matched, then the records that occur
  // once on each side, a longest run of them in the same order, as anchors
  // whose gaps are aligned the same way; what is left is paired in order
  // (changed rows), the surplus of a side left unmatched.
  void align(std::span<const std::size_t> o, std::span<const std::size_t> n, int depth) {
    while (!o.empty() && !n.empty() && equal(o.front(), n.front())) {
      match(o.front(), n.front());
      o = o.subspan(1);
      n = n.subspan(1);
    }
    while (!o.empty() && !n.empty() && equal(o.back(), n.back())) {
      match(o.back(), n.back());
      o = o.first(o.size() - 1);
      n = n.first(n.size() - 1);
    }
    if (o.empty() || n.empty()) return;
    if (depth < kAlignDepth) {
      // Records by hash: how often on each side, and where (a hash shared
      // by two different records counts as repeated, so it anchors nothing).
      struct Seen {
        std::size_t old_count = 0, new_count = 0, old_at = 0, new_at = 0;
      };
      std::unordered_map<std::size_t, Seen> seen;
      seen.reserve(o.size() + n.size());
      for (std::size_t a = 0; a < o.size(); ++a) {
        Seen& s = seen[old_hash_[o[a]]];
        ++s.old_count;
        s.old_at = a;
      }
      for (std::size_t b = 0; b < n.size(); ++b) {
        Seen& s = seen[new_hash_[n[b]]];
        ++s.new_count;
        s.new_at = b;
      }
      std::vector<std::size_t> old_at, new_at;  // the candidate anchors, in new order
      for (std::size_t b = 0; b < n.size(); ++b) {
        const Seen& s = seen.at(new_hash_[n[b]]);
        if (s.old_count == 1 && s.new_count == 1 && equal(o[s.old_at], n[b])) {
          old_at.push_back(s.old_at);
          new_at.push_back(b);
        }
      }
      seen = {};
      if (!old_at.empty()) {
        std::size_t a0 = 0, b0 = 0;  // where the gap before the next anchor starts
        for (std::size_t p : longest_rising(old_at)) {
          const std::size_t a = old_at[p], b = new_at[p];
          align(o.subspan(a0, a - a0), n.subspan(b0, b - b0), depth + 1);
          match(o[a], n[b]);
          a0 = a + 1;
          b0 = b + 1;
        }
        align(o.subspan(a0), n.subspan(b0), depth + 1);
        return;
      }
    }
    for (std::size_t k = 0; k < std::min(o.size(), n.size()); ++k) match(o[k], n[k]);
  }

  // Matches the rows of `o` and `n` that align() left unmatched and whose
  // records are equal, in order: rows that moved within their group.
  void match_moved(std::span<const std::size_t> o, std::span<const std::size_t> n) {
    std::unordered_map<std::size_t, std::size_t> first;  // hash -> the first unmatched old row left with it
    std::vector<std::size_t> next;                       // by place in `o`: the next one with its hash, or kNone
    for (std::size_t a = o.size(); a-- > 0;) {
      if (old_matched_[o[a]]) continue;
      if (next.empty()) next.assign(o.size(), kNone);
      auto [it, fresh] = first.try_emplace(old_hash_[o[a]], a);
      if (!fresh) {
        next[a] = it->second;
        it->second = a;
      }
    }
    if (first.empty()) return;
    for (std::size_t j : n) {
      if (old_of_new_[j] != kNone) continue;
      auto it = first.find(new_hash_[j]);
      // Only the first row of a hash is tried: a record of another content
      // with the same hash there stops it (as rare as such a hash is).
      if (it == first.end() || !equal(o[it->second], j)) continue;
      match(o[it->second], j);
      if (next[it->second] == kNone)
        first.erase(it);
      else
        it->second = next[it->second];
    }
  }

  // The diff's rows from the matching: added and changed in new order,
  // removed in old order, and the rows moved.
  void collect() {
    std::vector<std::size_t> matched;  // old position of each matched row, in new order
    std::vector<std::size_t> matched_new;
    for (std::size_t j = 0; j < after_.size(); ++j) {
      const std::size_t i = old_of_new_[j];
      if (i == kNone) {
        diff_.added.push_back(j);
        continue;
      }
      matched.push_back(i);
      matched_new.push_back(j);
      // Canonical encodings: equal bytes, equal records, and the other way round.
      if (before_.record(i) != after_.record(j)) diff_.changed.push_back({i, j});
    }
    old_of_new_ = {};
    for (std::size_t i = 0; i < before_.size(); ++i)
      if (!old_matched_[i]) diff_.removed.push_back(i);
    old_matched_ = {};
    const std::vector<std::size_t> in_order = longest_rising(matched);
    for (std::size_t p = 0, k = 0; p < matched.size(); ++p) {
      if (k < in_order.size() && in_order[k] == p) {
        ++k;
        continue;
      }
      diff_.moved.push_back({matched[p], matched_new[p]});
    }
  }

  const TableRecords& before_;
  const TableRecords& after_;
  TableDiff diff_;
  std::vector<std::size_t> old_of_new_;  // the old row matched to each new one, or kNone
  std::vector<bool> old_matched_;
  std::vector<std::size_t> old_hash_, new_hash_;  // of the records of repeated values only
};

}  // namespace

TableDiff compare(const TableRecords& before, const TableRecords& after) {
  TableDiff diff = Comparison(before, after).run();
  if (before.sheet() && after.sheet()) diff.sheet = sheet_changes(*before.sheet(), *after.sheet());
  return diff;
}

RowReader::RowReader(const TableDiff& diff)
    : diff_(diff), old_record_(diff.before->new_record()), new_record_(diff.after->new_record()) {}

std::string RowReader::key(const TableRecords& side, std::size_t index) const { return side.key(index); }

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
