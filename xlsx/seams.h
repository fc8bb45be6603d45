// Seams for tests and fuzz targets: what a fault on a worker thread, a crash
// in a table or a fast path that gives up would do, where no input can make
// it happen at will. Never set outside tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace xlsx::seams {

// Called on the inflating thread before each piece it inflates.
inline std::atomic<void (*)()> on_inflater_thread{nullptr};
// Called on a table's thread as read_workbook() begins to read the workbook
// file at the path.
inline std::atomic<void (*)(const std::string& path)> on_workbook_read{nullptr};
// The fast path declines every worksheet and shared-string part at this byte
// of its inflated bytes, after scanning those before it.
inline std::atomic<std::uint64_t> fast_path_declines_at{UINT64_MAX};

}  // namespace xlsx::seams
