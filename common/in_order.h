// Work on a few threads, results handed on in order: the run converts its
// tables so, agc-check its workbooks and agc-diff its tables' sides.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "common/threads.h"

namespace agc {

// How many items are worked on at once: one per processor, at most this.
inline constexpr unsigned kMaxWorkers = 4;
inline unsigned default_workers() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers); }

// Runs `work(i)` for the items i = 0 .. count-1 and hands each result to
// `ready(i, Result&&)` in the order of i, as if the items had been worked
// one after another.
//
// - Items are taken in `order` (a permutation of 0 .. count-1; empty: in
//   index order), as `workers` threads come free (0: default_workers()).
//   Where no thread can be started, this thread does all the work.
// - Whoever finishes the item at the head hands it on, then every later one
//   that is waiting: `ready` runs on one thread at a time, and no worker
//   waits for another to begin. At most `max_waiting` results wait to be
//   handed on; past that a worker takes the head item if nobody has, or
//   waits, so that memory stays bounded however many items there are.
// - One policy for exceptions: whatever `work` or `ready` throws is caught
//   on its thread and no new item is taken after it; the results before the
//   first failed item are still handed on, as far as they were taken, and
//   the first failure (by item, or of `ready`) is thrown here once every
//   thread has ended. No thread is left running and nothing is lost
//   silently.
template <typename Result, typename Work, typename Ready>
void in_order(std::size_t count, std::span<const std::size_t> order, unsigned workers, std::size_t max_waiting,
              Work&& work, Ready&& ready) {
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr failure;
    bool taken = false;
    bool done = false;
  };
  std::vector<Slot> slots(count);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;     // the next place in `order` to take from
  std::size_t head = 0;     // the first item not handed on
  std::size_t waiting = 0;  // items done and not handed on
  bool handing = false;     // a thread is handing results on
  bool stopped = false;     // something failed: no item is taken any more
  std::exception_ptr ready_failure;
  max_waiting = std::max<std::size_t>(max_waiting, 1);

  auto item_at = [&](std::size_t k) { return order.empty() ? k : order[k]; };
  // The next item to work on, or count when there is none (lock held).
  auto take = [&](std::unique_lock<std::mutex>& lock) -> std::size_t {
    for (;;) {
      if (stopped) return count;
      if (waiting >= max_waiting) {
        if (head < count && !slots[head].taken) {
          slots[head].taken = true;
          return head;
        }
        changed.wait(lock);
        continue;
      }
      while (next < count && slots[item_at(next)].taken) ++next;
      if (next == count) return count;
      const std::size_t i = item_at(next++);
      slots[i].taken = true;
      return i;
    }
  };
  // Hands on every result that is due (lock held).
  auto hand_on = [&](std::unique_lock<std::mutex>& lock) {
    if (handing) return;  // the one handing on will come to it
    handing = true;
    while (head < count && slots[head].done && !slots[head].failure && !ready_failure) {
      const std::size_t i = head++;
      --waiting;
      std::exception_ptr failure;
      {
        Result result(std::move(*slots[i].result));
        slots[i].result.reset();
        lock.unlock();
        changed.notify_all();  // room for another result
        try {
          ready(i, std::move(result));
        } catch (...) {
          failure = std::current_exception();
        }
      }
      lock.lock();
      if (failure) {
        ready_failure = failure;
        stopped = true;
      }
    }
    handing = false;
  };
  auto worker = [&] {
    std::unique_lock lock(mutex);
    for (std::size_t i; (i = take(lock)) < count;) {
      lock.unlock();
      std::optional<Result> result;
      std::exception_ptr failure;
      try {
        result.emplace(work(i));
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (result) slots[i].result.emplace(std::move(*result));
      slots[i].failure = failure;
      slots[i].done = true;
      ++waiting;
      if (failure) stopped = true;
      hand_on(lock);
      changed.notify_all();
    }
    changed.notify_all();
  };

  if (workers == 0) workers = default_workers();
  std::vector<std::thread> threads(std::min<std::size_t>(workers, count));
  std::size_t started = 0;
  for (std::thread& t : threads) started += start_thread(t, worker) ? 1 : 0;
  if (started == 0) worker();
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
  if (ready_failure) std::rethrow_exception(ready_failure);
  for (const Slot& slot : slots)
    if (slot.failure) std::rethrow_exception(slot.failure);
}

}  // namespace agc
