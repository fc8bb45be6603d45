// Append-only store of texts in large blocks: a text never moves once stored,
// so views into it stay valid for the store's life, and storing costs no
// allocation per text.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace xlsx {

class TextStore {
 public:
  // Copies `text` into the store and returns a view of the copy.
  std::string_view add(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > free_) grow(text.size());
    char* out = cursor_;
    std::copy(text.begin(), text.end(), out);
    cursor_ += text.size();
    free_ -= text.size();
    return {out, text.size()};
  }
  // Bytes held by the blocks, for the workbook's memory budget.
  std::size_t reserved_bytes() const { return reserved_; }

 private:
  static constexpr std::size_t kBlockBytes = 1 << 20;
  void grow(std::size_t need) {
    std::size_t size = need > kBlockBytes ? need : kBlockBytes;
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    cursor_ = blocks_.back().get();
    free_ = size;
    reserved_ += size;
  }
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cursor_ = nullptr;
  std::size_t free_ = 0;
  std::size_t reserved_ = 0;
};

}  // namespace xlsx
