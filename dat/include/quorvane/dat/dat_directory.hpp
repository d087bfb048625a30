#pragma once
// A retail database's directory as held in memory: its 24-byte entries.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quorvane/dat/record_io.hpp"

namespace quorvane {

/// One directory entry: six u32 in file order.
struct DatFileEntry {
  /// The entry's stored size in bytes.
  static constexpr std::size_t SIZE = 24;
  /// Bit 0 of `bit_flags`: the stored bytes are an LRS block.
  static constexpr std::uint32_t COMPRESSED = 0x1;

  std::uint32_t bit_flags = 0;  ///< COMPRESSED; other bits kept as read
  std::uint32_t id = 0;         ///< the file id
  std::uint32_t offset = 0;     ///< file offset of the first block of the stream
  std::uint32_t size = 0;       ///< stored bytes in the stream
  std::uint32_t timestamp = 0;  ///< kept as read
  std::uint32_t version = 0;    ///< kept as read

  /// The stored bytes are an LRS block.
  bool is_compressed() const { return (bit_flags & COMPRESSED) != 0; }

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<DatFileEntry> read(BinReader& r);
  /// Writes the record, fields in wire order.
  void write(BinWriter& w) const;
  /// Equal when every field is.
  bool operator==(const DatFileEntry&) const = default;
};

/// A map from id to entry, in id order: one entry per id, held in one
/// array sorted by id, so iterating it lists the database in id order, and
/// beside it a hash table of positions in that array (4 bytes a slot, two
/// to four slots an entry), so a lookup costs a probe or two. Built by
/// DatDatabase when it opens a file.
class DatDirectory {
 public:
  /// Walks the entries in id order.
  using const_iterator = std::vector<DatFileEntry>::const_iterator;

  /// An empty directory.
  DatDirectory() = default;

  /// The entry with `id`, or null when there is none. The pointer lives as
  /// long as the directory.
  const DatFileEntry* find(std::uint32_t id) const;
  /// True when an entry has `id`.
  bool contains(std::uint32_t id) const { return find(id) != nullptr; }
  /// Entries held.
  std::size_t size() const { return entries_.size(); }
  /// True when none is held.
  bool empty() const { return entries_.empty(); }

  /// The entries in ascending id order.
  const_iterator begin() const { return entries_.begin(); }
  /// Past the last entry.
  const_iterator end() const { return entries_.end(); }
  /// The entries in ascending id order, as one span.
  std::span<const DatFileEntry> entries() const { return entries_; }

 private:
  friend class DatDatabase;

  /// Entries read in the B-tree's key order (child 0, entry 0, child 1, ...)
  /// are, in a sound directory, in strictly ascending id order already: then
  /// they become the directory as they are. Otherwise `entries` is left as
  /// it was and nothing is returned.
  static std::optional<DatDirectory> from_key_order(std::vector<DatFileEntry>& entries);
  /// Entries in the order a depth-first walk met them (a node's entries
  /// before its children's, children in branch order): sorted by id, and of
  /// entries sharing an id (a damaged directory) the last one met is kept.
  static DatDirectory from_walk_order(std::vector<DatFileEntry> entries);

  /// The directory of `entries`, sorted by id with one entry per id.
  explicit DatDirectory(std::vector<DatFileEntry> entries);
  /// The slot `id` hashes to.
  std::size_t slot_of(std::uint32_t id) const;

  std::vector<DatFileEntry> entries_;
  /// Open addressing, probed forward from the slot an id hashes to: each
  /// slot holds an entry's position in `entries_` plus one, 0 when empty
  /// (directory nodes lie at 32-bit offsets, so far fewer than 2^32 entries
  /// can be listed).
  std::vector<std::uint32_t> slots_;
  int slot_bits_ = 0;  ///< log2 of the slot count
};

}  // namespace quorvane
