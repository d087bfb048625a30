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
  std::string ns;
  std::uint32_t id = 0;
  DatError error;
};

/// The damage a pass met: a count, and the first MAX_LISTED entries in key order.
struct Damage {
  static constexpr std::size_t MAX_LISTED = 100;

  std::uint64_t count = 0;
  std::vector<DamagedEntry> first;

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
