#pragma once
// Progress of a long pass over a whole stack (the reference index, diffs,
// the SQLite export).

#include <cstdint>
#include <functional>

namespace quorvane {

/// Entries done out of the total. Called from the pass's worker threads,
/// one call at a time.
using PassProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

}  // namespace quorvane
