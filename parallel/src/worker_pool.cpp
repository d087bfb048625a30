#include "quorvane/parallel/worker_pool.hpp"

#include <algorithm>
#include <atomic>

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

namespace quorvane {

struct WorkerPool::Arena {
  tbb::task_arena arena;
};

unsigned pool_threads(unsigned threads) {
  if (threads == 0) threads = static_cast<unsigned>(std::max(1, tbb::info::default_concurrency()));
  return std::clamp(threads, 1u, WorkerPool::MAX_THREADS);
}

WorkerPool::WorkerPool(unsigned threads)
    : threads_(pool_threads(threads)),
      // The caller's thread is one of the arena's: no slot is kept free for
      // a thread outside it.
      arena_(std::make_unique<Arena>(Arena{tbb::task_arena(static_cast<int>(threads_), 1)})) {}

WorkerPool::~WorkerPool() = default;
WorkerPool::WorkerPool(WorkerPool&&) noexcept = default;
WorkerPool& WorkerPool::operator=(WorkerPool&&) noexcept = default;

bool WorkerPool::for_each(std::size_t count, const Job& job, std::stop_token cancel) const {
  if (count == 0) return !cancel.stop_requested();
  if (threads_ == 1) {
    for (std::size_t i = 0; i < count; ++i) {
      if (cancel.stop_requested()) return false;
      job(0, i);
    }
    return true;
  }
  std::atomic<bool> stopped{false};
  arena_->arena.execute([&] {
    // Each index is a task of its own: jobs are whole resources, batches or
    // rows, long beside what taking one costs, and of very uneven length.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
          const auto worker = static_cast<unsigned>(tbb::this_task_arena::current_thread_index());
          for (auto i = range.begin(); i != range.end(); ++i) {
            if (cancel.stop_requested()) {
              stopped.store(true, std::memory_order_relaxed);
              return;
            }
            job(worker, i);
          }
        },
        tbb::simple_partitioner());
  });
  return !stopped.load() && !cancel.stop_requested();
}

void WorkerPool::invoke(const std::function<void()>& first, const std::function<void()>& second) const {
  if (threads_ == 1) {
    first();
    second();
    return;
  }
  arena_->arena.execute([&] { tbb::parallel_invoke(first, second); });
}

}  // namespace quorvane
