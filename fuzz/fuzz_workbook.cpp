// Fuzz target: the bytes of a package, opened by the workbook reader; the
// first worksheet's rows are walked as the table conversion walks them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/walk.h"
#include "xlsx/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An allocation of exactly the input's size, so that a read past its end is
  // caught, whatever the fuzzer's own buffer has around it.
  auto copy = std::make_unique<std::byte[]>(size);
  if (size) std::memcpy(copy.get(), data, size);
  xlsx::OpenResult opened = xlsx::open_workbook(std::span<const std::byte>(copy.get(), size));
  agc::fuzz::walk(opened);
  return 0;
}
