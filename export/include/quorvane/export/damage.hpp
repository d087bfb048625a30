#pragma once
// What a pass over many entries could not read or decode. A pass never
// stops at a damaged entry and never skips one silently: it finishes the
// others and hands back how many were damaged and the first of them, each
// with the file that serves it and the library's error.

#include <cstdint>
#include <string>
#include <vector>

#include "quorvane/dat/error.hpp"

namespace quorvane {

/// One entry a pass could not read or decode.
struct DamagedEntry {
  std::string file;  ///< the file serving it, as the caller named it
  std::string ns;  ///< its namespace
  std::uint32_t id = 0;  ///< its id
  DatError error;  ///< why it could not be read or decoded
};

/// The damage a pass met: a count, and the first MAX_LISTED entries in key order.
struct Damage {
  static constexpr std::size_t MAX_LISTED = 100;  ///< entries kept in `first` at most

  std::uint64_t count = 0;  ///< damaged entries met in all
  std::vector<DamagedEntry> first;  ///< the first of them, in key order

  /// True when nothing was damaged.
  bool empty() const { return count == 0; }
  /// Counts `entry` and keeps it while fewer than MAX_LISTED are kept.
  void add(DamagedEntry entry);
  /// Adds every entry of `more` (gathered apart, by a worker) and puts the
  /// kept ones in key order, the first MAX_LISTED of both.
  void merge(Damage more);
};

/// "FILE: NS:0xID: TEXT", the one line that tells a damaged entry.
std::string to_string(const DamagedEntry& entry);

}  // namespace quorvane
