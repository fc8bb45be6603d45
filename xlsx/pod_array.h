// A growable array of trivially copyable values that grows with realloc:
// large blocks are moved by the kernel's page remapping instead of being
// copied, and their new pages are not touched twice. Sheets of millions of
// cells grow such arrays to hundreds of megabytes.
#pragma once

#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <type_traits>

namespace xlsx {

template <typename T>
class PodArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  void push_back(const T& value) {
    if (size_ == capacity_) grow();
    data_.get()[size_++] = value;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* data() const { return data_.get(); }
  const T* begin() const { return data_.get(); }
  const T* end() const { return data_.get() + size_; }
  const T& back() const { return data_.get()[size_ - 1]; }
  operator std::span<const T>() const { return {data_.get(), size_}; }

 private:
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  void grow() {
    std::size_t capacity = capacity_ < 1024 ? 1024 : capacity_ * 2;
    void* p = std::realloc(data_.get(), capacity * sizeof(T));
    if (!p) throw std::bad_alloc();
    (void)data_.release();
    data_.reset(static_cast<T*>(p));
    capacity_ = capacity;
  }
  std::unique_ptr<T, Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace xlsx
