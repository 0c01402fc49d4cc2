// SPDX-License-Identifier: MIT
// Tasks 0 .. count-1 run on up to `threads` threads (the caller's among
// them), each taken in turn from a shared counter, so that which thread
// runs a task never matters to a result that depends on the task alone.
// work(worker, task) gets the index of the thread (0 for the caller) for
// per-thread state. The first exception a task throws stops the taking of
// new tasks and is rethrown to the caller once every thread has stopped.
#ifndef SORVEK_OPTIMUM_PARALLEL_HPP
#define SORVEK_OPTIMUM_PARALLEL_HPP

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace srk::optimum {

// The threads to use for `count` tasks: `wanted` (0: one per logical CPU),
// never more than the tasks, at least 1.
inline unsigned thread_count(unsigned wanted, std::size_t count) {
  unsigned t = wanted ? wanted : std::max(1u, std::thread::hardware_concurrency());
  if (count < t) t = static_cast<unsigned>(std::max<std::size_t>(count, 1));
  return t;
}

template <class Work>
void run_tasks(std::size_t count, unsigned threads, Work&& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::exception_ptr error;
  std::mutex error_lock;
  const auto run = [&](unsigned worker) {
    for (std::size_t k = next++; k < count && !stop; k = next++) {
      try {
        work(worker, k);
      } catch (...) {
        std::lock_guard<std::mutex> hold(error_lock);
        if (!error) error = std::current_exception();
        stop = true;
      }
    }
  };
  std::vector<std::thread> pool;
  const unsigned extra = thread_count(threads, count) - 1;
  pool.reserve(extra);
  for (unsigned t = 0; t < extra; ++t) {
    try {
      pool.emplace_back(run, t + 1);
    } catch (const std::system_error&) {
      break;  // the threads that started, and this one, do the rest
    }
  }
  run(0);
  for (std::thread& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace srk::optimum

#endif
