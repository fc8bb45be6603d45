// Checking many workbooks at once, the reports in the order of the files.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "check/checker.h"
#include "common/in_order.h"
#include "xlsx/threads.h"

namespace agc::check {

// Checks `files` with `check` a few at a time (as agc converts tables) and
// hands each report to `ready` on this thread, in the order of `files`. A
// check that throws stops the taking of more; every report before it is
// handed on whatever the timing, and its exception is thrown here once the
// workers end. `workers` threads check (0: one per processor, at most
// kMaxWorkers); without threads, everything is checked on this thread.
template <class Check, class Ready>
void in_file_order(const std::vector<std::string>& files, Check&& check, Ready&& ready, unsigned workers = 0) {
  struct Slot {
    std::optional<WorkbookReport> report;
    std::exception_ptr fault;
    bool done = false;
  };
  std::vector<Slot> slots(files.size());
  bool stopped = false;  // a check has thrown: no more are taken
  std::size_t next = 0;
  std::mutex mutex;
  std::condition_variable changed;
  auto work = [&] {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard lock(mutex);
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
        slots[i] = std::move(slot);
      }
      changed.notify_all();
    }
  };
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
  std::vector<std::thread> threads(workers > 1 && files.size() > 1 ? std::min<std::size_t>(workers, files.size()) : 0);
  std::size_t started = 0;
  for (std::thread& t : threads) started += xlsx::start_thread(t, work) ? 1 : 0;
  if (started == 0) work();
  std::exception_ptr fault;
  for (std::size_t i = 0; i < files.size() && !fault; ++i) {
    std::unique_lock lock(mutex);
    // A file never taken, once a check has thrown, never comes.
    changed.wait(lock, [&] { return slots[i].done || (stopped && i >= next); });
    if (!slots[i].done) break;
    fault = slots[i].fault;
    std::optional<WorkbookReport> report = std::move(slots[i].report);
    lock.unlock();
    if (report) ready(std::move(*report));
  }
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
  if (!fault) {
    // The check that threw lies after the first file never taken.
    for (const Slot& slot : slots)
      if (slot.fault) fault = slot.fault;
  }
  if (fault) std::rethrow_exception(fault);
}

}  // namespace agc::check
