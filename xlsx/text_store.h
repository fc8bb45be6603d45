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
  // Copies `text` into the store and returns a view of the copy. No text may
  // be open.
  std::string_view add(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > free_) grow(text.size());
    char* out = cursor_;
    std::copy(text.begin(), text.end(), out);
    cursor_ += text.size();
    free_ -= text.size();
    return {out, text.size()};
  }
  // Builds a text in place, piece by piece: extend() appends a piece to the
  // open text, close() ends it and returns a view of it; abandon() drops it.
  // (One copy a piece, where gathering the pieces first would copy twice.)
  void extend(std::string_view piece) {
    if (piece.size() > free_) grow(piece.size());
    std::copy(piece.begin(), piece.end(), cursor_);
    cursor_ += piece.size();
    free_ -= piece.size();
    open_ += piece.size();
  }
  std::size_t open_size() const { return open_; }
  std::string_view close() {
    std::string_view text(cursor_ - open_, open_);
    open_ = 0;
    return text.empty() ? std::string_view{} : text;
  }
  void abandon() {
    cursor_ -= open_;
    free_ += open_;
    open_ = 0;
  }
  // Bytes held by the blocks, for the workbook's memory budget.
  std::size_t reserved_bytes() const { return reserved_; }

  // Where the store stands, to go back there with rewind(): every text
  // stored after the mark is dropped, and the blocks made for them freed.
  // No text may be open at either call.
  struct Mark {
    std::size_t blocks;
    char* cursor;
    std::size_t free;
    std::size_t reserved;
  };
  Mark mark() const { return {blocks_.size(), cursor_, free_, reserved_}; }
  void rewind(const Mark& m) {
    blocks_.resize(m.blocks);
    cursor_ = m.cursor;
    free_ = m.free;
    reserved_ = m.reserved;
    open_ = 0;
  }

 private:
  static constexpr std::size_t kBlockBytes = 1 << 20;
  // A new block with room for `need` more bytes; an open text moves along.
  // A text that outgrows its block gets one twice its size, so that a text
  // built from many small pieces is copied a few times in all, not once a
  // piece (and the copies it leaves behind add up to less than itself).
  void grow(std::size_t need) {
    const std::size_t wanted = open_ + need;
    std::size_t size = open_ == 0 ? wanted : 2 * wanted;
    if (size < kBlockBytes) size = kBlockBytes;
    auto block = std::make_unique_for_overwrite<char[]>(size);
    std::copy(cursor_ - open_, cursor_, block.get());
    blocks_.push_back(std::move(block));
    cursor_ = blocks_.back().get() + open_;
    free_ = size - open_;
    reserved_ += size;
  }
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cursor_ = nullptr;
  std::size_t free_ = 0;
  std::size_t reserved_ = 0;
  std::size_t open_ = 0;  // bytes of the open text, just before cursor_
};

}  // namespace xlsx
