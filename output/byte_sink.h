// Where the bytes of an output go, piece by piece.
#pragma once

#include <string>
#include <string_view>

namespace agc {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void append(std::string_view bytes) = 0;
};

// Gathers the pieces in memory.
class StringSink final : public ByteSink {
 public:
  void append(std::string_view bytes) override { bytes_.append(bytes); }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace agc
