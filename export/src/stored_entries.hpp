#pragma once
// The stored bytes of runs of a stack's entries, seen where they lie: a
// DAT database's streams as pieces of the file's blocks (read a megabyte at
// a time into memory kept from one run to the next, never copied out), an
// archive's frames without decompressing them, any other source's
// resources as it gives them. Two versions of an entry stored the same way
// are compared piece against piece, and only those that differ are
// gathered and decompressed.

#include <cstdint>
#include <span>
#include <vector>

#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/catalogue.hpp"
#include "quorvane/dat/dat_database.hpp"

namespace quorvane {

/// An entry's bytes as its file holds them: compressed as the entry's flags
/// say, or the resource itself for a source that does not say how it stores
/// its entries.
struct StoredEntry {
  std::size_t first = 0, last = 0;  ///< its pieces, [first, last) of the batch's
  std::uint64_t size = 0;           ///< the bytes of all its pieces
  std::uint8_t compression = 0;     ///< EntryFlags::LRS or EntryFlags::ZSTD, or 0 for plain bytes
  QvaEntry archive_entry{};         ///< for a zstd frame: what decoding it checks against
};

/// The stored bytes of a run of entries of one stack, and the memory they
/// lie in (kept from one run to the next).
class StoredBatch {
 public:
  /// Each entry of the run, in its order, or the error reading it gave.
  std::vector<Result<StoredEntry>> entries;

  /// The pieces of an entry's bytes, in order.
  std::span<const std::span<const std::uint8_t>> pieces(const StoredEntry& entry) const {
    return std::span(pieces_).subspan(entry.first, entry.last - entry.first);
  }
  /// The resource an entry holds, as its source's reader gives it.
  Result<std::vector<std::uint8_t>> resource(const StoredEntry& entry) const;

 private:
  friend class StoredReader;
  /// Where an entry's bytes were put while the run was read.
  struct Place {
    enum class In : std::uint8_t { Arena, Views } in = In::Arena;
    std::size_t at = 0, size = 0;  ///< Arena: offset and length; Views: layer and position in it
  };
  std::vector<Place> places_;
  std::vector<std::uint8_t> arena_;                  ///< bytes of entries no DAT database holds
  std::vector<DatDatabase::StreamViews> views_;      ///< per layer
  std::vector<std::span<const std::uint8_t>> pieces_;
  ReadBuffer room_;  ///< for reads of an archive's neighbouring frames
};

/// Two entries' stored bytes are the same: equal lengths, compared piece
/// against piece where they meet.
bool same_bytes(std::span<const std::span<const std::uint8_t>> x, std::span<const std::span<const std::uint8_t>> y);

/// Reads the stored bytes of a stack's entries a run at a time.
class StoredReader {
 public:
  explicit StoredReader(const Catalogue& stack);

  /// The stored form of each of `run`, in its order, into `batch`.
  void read(std::span<const ListedEntry> run, StoredBatch& batch) const;

 private:
  struct Layer {
    const DatDatabase* dat = nullptr;
    const QvaReader* archive = nullptr;
    std::vector<QvaEntry> index;  ///< an archive's index, when it could be read
  };

  static const DatFileEntry* find_in_dat(std::span<const DatFileEntry> entries, std::uint32_t id,
                                         std::size_t& cursor);
  static Result<QvaEntry> find_in_archive(const Layer& layer, std::string_view ns, std::uint32_t id);
  static void read_frames(const QvaReader& archive, std::vector<std::pair<QvaEntry, std::size_t>>& frames,
                          StoredBatch& batch);

  const Catalogue& stack_;
  std::vector<Layer> layers_;
};

}  // namespace quorvane
