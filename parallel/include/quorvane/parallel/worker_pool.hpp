#pragma once
// The one worker pool of every parallel pass of the libraries (strip, the
// reference index, diffs, the SQLite export, maps and tiles, verify, bulk
// export, folder imports). It is a oneTBB task arena of a fixed number of
// threads, owned by its caller: nothing here is global, and no library
// starts a thread of its own.
//
//   WorkerPool pool(options.threads);   // 0: one thread per core
//   pool.for_each(entries.size(), [&](unsigned worker, std::size_t i) { ... }, cancel);
//
// Guarantees:
//   - at most threads() jobs run at once, the calling thread among them;
//   - `worker` is below threads() and no two jobs running at once share one,
//     so per-worker state needs no lock;
//   - once `cancel` is requested no further job starts; the call returns
//     when the jobs already running have finished;
//   - an exception thrown by a job (out of memory) stops the others and
//     leaves the call on the caller's thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

namespace quorvane {

/// A fixed number of threads that run a pass's jobs (see the guarantees above).
class WorkerPool {
 public:
  /// The most threads a pool runs.
  static constexpr unsigned MAX_THREADS = 256;

  /// A pool of `threads` threads (clamped to MAX_THREADS); 0 for one per core.
  explicit WorkerPool(unsigned threads = 0);
  ~WorkerPool();
  /// Takes over `other`'s threads.
  WorkerPool(WorkerPool&&) noexcept;
  /// Takes over `other`'s threads, ending this pool's own.
  WorkerPool& operator=(WorkerPool&&) noexcept;

  /// The threads jobs run on, the caller's own included.
  unsigned threads() const { return threads_; }

  /// One job: the worker running it (below threads()) and the index it is for.
  using Job = std::function<void(unsigned worker, std::size_t index)>;
  /// Runs job(worker, i) for every i below `count`, in no set order, until
  /// `cancel` is requested. True when every job ran.
  bool for_each(std::size_t count, const Job& job, std::stop_token cancel = {}) const;

  /// Runs `first` and `second` at once (one may be the caller's thread) and
  /// returns when both have; a for_each inside either shares the pool.
  void invoke(const std::function<void()>& first, const std::function<void()>& second) const;

 private:
  struct Arena;
  unsigned threads_ = 1;
  std::unique_ptr<Arena> arena_;
};

/// The threads a pool of `threads` would run: `threads` clamped to
/// WorkerPool::MAX_THREADS, or the machine's cores for 0.
unsigned pool_threads(unsigned threads);

}  // namespace quorvane
