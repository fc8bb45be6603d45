// Starting the threads of every program (the run's workers, the reader's
// inflating thread, the row pipe's, the tools' workers), and how they fail.
// One policy for all: whatever a thread's work throws is caught on that
// thread, carried to the thread that owns the work (std::exception_ptr) and
// thrown again there, where the table's guard reports it as the table's
// failure; a thread that the system cannot start means doing the work on the
// owner's thread.
#pragma once

#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace agc {

namespace seams {
// While set, no thread starts: start_thread() says no. For tests, which
// cannot make a system run out of threads at will; never set elsewhere.
inline std::atomic<bool> refuse_thread_starts{false};
}  // namespace seams

// Starts `work` on a new thread kept in `thread` (a std::thread or a
// std::jthread); false when no thread can be started, for the caller to do
// the work itself.
template <typename Thread, typename Work>
[[nodiscard]] bool start_thread(Thread& thread, Work&& work) {
  if (seams::refuse_thread_starts.load(std::memory_order_relaxed)) return false;
  try {
    thread = Thread(std::forward<Work>(work));
    return true;
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace agc
