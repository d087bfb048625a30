#pragma once
// A pass over a whole stack that the explorer runs on a thread of its own
// after it starts (the reference index, the comparison with another stack),
// so that the server answers at once. Until the pass is done, an answer
// that needs it says how far it has come.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "quorvane/export/pass_progress.hpp"
#include "quorvane/export/record_json.hpp"

namespace qv {

template <class Result>
class BackgroundPass {
 public:
  /// Makes the result; stops early (with any result) once `cancel` is true.
  using Build = std::function<Result(const std::atomic<bool>& cancel, const quorvane::PassProgress& progress)>;

  /// Starts `build` on a thread of its own.
  explicit BackgroundPass(Build build)
      : builder_([this, build = std::move(build)] {
          const quorvane::PassProgress progress = [this](std::uint64_t done, std::uint64_t total) {
            total_ = std::max<std::uint64_t>(total, 1);
            done_ = done;
          };
          try {
            auto result = std::make_shared<const Result>(build(cancel_, progress));
            std::lock_guard guard(lock_);
            result_ = std::move(result);
          } catch (const std::bad_alloc&) {
            std::lock_guard guard(lock_);
            failure_ = "out of memory";
          } catch (const std::exception& e) {
            std::lock_guard guard(lock_);
            failure_ = e.what();
          }
        }) {}
  /// Stops the pass early when it is still running.
  ~BackgroundPass() {
    cancel_ = true;
    if (builder_.joinable()) builder_.join();
  }
  BackgroundPass(const BackgroundPass&) = delete;
  BackgroundPass& operator=(const BackgroundPass&) = delete;

  /// The result once made. Until then null, and `waiting` is the answer
  /// that says so: {"ready": false, "percent": N} while it runs (N < 100),
  /// {"ready": false, "error": TEXT} when it failed.
  std::shared_ptr<const Result> result(quorvane::Json& waiting) const {
    std::lock_guard guard(lock_);
    if (!failure_.empty()) waiting = quorvane::Json{{"ready", false}, {"error", failure_}};
    else if (!result_) waiting = quorvane::Json{{"ready", false}, {"percent", std::min<std::uint64_t>(99, done_ * 100 / total_)}};
    return result_;
  }

 private:
  std::atomic<bool> cancel_{false};
  std::atomic<std::uint64_t> done_{0}, total_{1};
  mutable std::mutex lock_;
  std::shared_ptr<const Result> result_;  ///< set once made, under lock_
  std::string failure_;                   ///< why it could not be made, under lock_
  // Last: the thread starts once every member it uses is made.
  std::jthread builder_;
};

}  // namespace qv
