// Checking many workbooks at once, the reports in the order of the files.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "check/checker.h"
#include "common/in_order.h"
#include "xlsx/threads.h"

namespace agc::check {

// Checks `files` with `check` a few at a time (as agc converts tables) and
// hands each report to `ready` on this thread, in the order of `files`. A
// check that throws stops the taking of more; every report before it is
// handed on whatever the timing, and its exception is thrown here once the
// workers end (so is one that `ready` throws). `workers` threads check (0:
// one per processor, at most kMaxWorkers); without threads, everything is
// checked on this thread, each report handed on as it is made.
//
// Reports wait for their turn in a window of twice as many slots as workers:
// a worker takes a file only once the file as many places before it has
// been handed on, so that at most that many reports are held (in the
// making, done, or being handed on) however many files there are and
// however slow the first.
template <class Check, class Ready>
void in_file_order(const std::vector<std::string>& files, Check&& check, Ready&& ready, unsigned workers = 0) {
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
  struct Slot {
    std::optional<WorkbookReport> report;
    std::exception_ptr fault;
    bool done = false;
  };
  const std::size_t window = 2 * std::size_t{workers};
  std::vector<Slot> slots(window);  // file i waits in slots[i % window]
  bool stopped = false;             // a check (or `ready`) has thrown: no more are taken
  std::size_t next = 0;             // the next file to take
  std::size_t handed = 0;           // files handed on
  std::mutex mutex;
  std::condition_variable changed;
  auto work = [&] {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopped || next == files.size() || next < handed + window; });
        if (stopped || next == files.size()) return;
        i = next++;
      }
      Slot slot;
      try {
        slot.report = check(files[i]);
      } catch (...) {
        slot.fault = std::current_exception();
      }
      {
        std::lock_guard lock(mutex);
        slot.done = true;
        stopped |= slot.fault != nullptr;
        slots[i % window] = std::move(slot);
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads(workers > 1 && files.size() > 1 ? std::min<std::size_t>(workers, files.size()) : 0);
  std::size_t started = 0;
  for (std::thread& t : threads) started += xlsx::start_thread(t, work) ? 1 : 0;
  if (started == 0) {
    for (const std::string& file : files) ready(check(file));
    return;
  }
  std::exception_ptr fault;
  for (std::size_t i = 0; i < files.size() && !fault; ++i) {
    std::unique_lock lock(mutex);
    // Every file before a check that threw was taken: the one waited for
    // comes, and the fault is met in its turn.
    changed.wait(lock, [&] { return slots[i % window].done; });
    Slot slot = std::exchange(slots[i % window], Slot{});
    lock.unlock();
    fault = slot.fault;
    if (fault) break;
    try {
      ready(std::move(*slot.report));
    } catch (...) {
      fault = std::current_exception();
    }
    // Its slot is free once the report has been handed on and let go.
    slot = Slot{};
    lock.lock();
    ++handed;
    lock.unlock();
    changed.notify_all();
  }
  if (fault) {
    std::lock_guard lock(mutex);
    stopped = true;
  }
  changed.notify_all();
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
  if (fault) std::rethrow_exception(fault);
}

}  // namespace agc::check
