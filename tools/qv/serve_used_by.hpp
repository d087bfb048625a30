#pragma once
// The explorer's "Used by" answers: the reference index of the whole stack,
// built on a thread of its own after the server starts, so the server
// answers at once; until it is ready, an answer says how far it has come.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "quorvane/export/record_json.hpp"
#include "quorvane/export/reference_index.hpp"
#include "sources.hpp"

namespace qv {

class BackgroundIndex {
 public:
  /// Starts building the index of `stack` over its `entries` (the stack's
  /// own EntryIndex); the stack's files stay open meanwhile.
  BackgroundIndex(const SourceStack& stack, quorvane::EntryIndex entries);
  /// Stops the build early when it is still running.
  ~BackgroundIndex();
  BackgroundIndex(const BackgroundIndex&) = delete;
  BackgroundIndex& operator=(const BackgroundIndex&) = delete;

  /// {"ready": false, "percent": N} while building; once built,
  /// {"ready": true, "total": N, "offset", "limit", "used_by": [{ns, id, kind, how}]},
  /// what links to (ns, id) by namespace and id, `limit` of them from `offset`.
  quorvane::Json used_by(std::string_view ns, std::uint32_t id, std::uint64_t offset, std::uint64_t limit) const;

 private:
  std::atomic<bool> cancel_{false};
  std::atomic<std::uint64_t> done_{0}, total_{1};
  mutable std::mutex lock_;
  std::shared_ptr<const quorvane::ReferenceIndex> index_;  ///< set once built, under lock_
  std::string failure_;                                    ///< why it could not be built, under lock_
  std::jthread builder_;
};

}  // namespace qv
