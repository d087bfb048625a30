#pragma once
// A writer of synthetic DAT databases for tests, samples and benchmarks,
// and builders of deliberately broken ones.
//
// The layout follows the retail container: the 80-byte header at 0x140 in a
// first reserved area, then blocks of `block_size` bytes (a u32 link to the
// stream's next block, 0 in the last, then block_size - 4 data bytes), and a
// B-tree directory of 1716-byte nodes holding up to 61 entries each, its
// leaves being the nodes whose first branch is 0.
//
// Typical use:
//   DatWriter writer(1024, DatFlavour::Portal);
//   writer.add(0x06000001, bytes);                  // stored as is
//   writer.add(0x06000002, more, /*compress=*/true); // stored as an LRS block
//   DatImage image = writer.build();                // bytes + where things went
//   write_file(path, image.bytes);

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "quorvane/dat/dat_database.hpp"

namespace quorvane::testing {

/// Which retail namespace the written header answers to
/// (DatHeader::retail_namespace): its `dataset` field is 1, 2 or 0.
enum class DatFlavour { Portal, Cell, Neither };

/// One file to store.
struct DatWriterEntry {
  std::uint32_t id = 0;
  std::vector<std::uint8_t> data;  ///< the bytes get_file returns
  bool compress = false;           ///< store as an LRS block (bit 0 of bit_flags)
  std::uint32_t timestamp = 0;
  std::uint32_t version = 0;
};

/// Where the writer put things, for tests that damage a database on purpose.
struct DatLayout {
  DatHeader header;
  /// File offsets of the directory nodes in depth-first order, root first.
  std::vector<std::uint32_t> node_offsets;
  /// The directory entries as written, by id.
  std::unordered_map<std::uint32_t, DatFileEntry> entries;
};

/// A built database: its bytes and its layout.
struct DatImage {
  std::vector<std::uint8_t> bytes;
  DatLayout layout;
};

/// Collects files and lays them out as a database. Entries are put in the
/// directory in ascending id order (a balanced B-tree: a node of n entries
/// has n + 1 children). Deterministic for the same entries and options.
/// Throws std::length_error when the database would outgrow 32-bit offsets.
class DatWriter {
 public:
  /// `block_size` must exceed 4.
  explicit DatWriter(std::uint32_t block_size = 1024, DatFlavour flavour = DatFlavour::Portal)
      : block_size_(block_size), flavour_(flavour) {}

  /// Lays the blocks of all streams out in an order shuffled with `seed`, so
  /// chains jump backward and forward through the file (by default each
  /// stream's blocks are consecutive).
  DatWriter& scatter_blocks(std::uint32_t seed) {
    scatter_seed_ = seed;
    return *this;
  }

  DatWriter& add(DatWriterEntry entry);
  DatWriter& add(std::uint32_t id, std::vector<std::uint8_t> data, bool compress = false);
  std::size_t size() const { return entries_.size(); }

  DatImage build() const;

 private:
  std::uint32_t block_size_;
  DatFlavour flavour_;
  std::optional<std::uint32_t> scatter_seed_;
  std::vector<DatWriterEntry> entries_;
};

/// Writes a database straight to a file, for databases too large to hold in
/// memory: each entry's stream is written when it is added (its blocks
/// consecutive), and finish() writes the directory after the last stream and
/// then the header. Only the 24-byte directory entries stay in memory.
/// Entries may come in any order; an id added twice is an error. Throws
/// std::runtime_error on I/O failure and std::length_error when the file
/// would outgrow 32-bit offsets.
class DatFileWriter {
 public:
  DatFileWriter(const std::filesystem::path& path, std::uint32_t block_size, DatFlavour flavour);
  ~DatFileWriter();
  DatFileWriter(const DatFileWriter&) = delete;
  DatFileWriter& operator=(const DatFileWriter&) = delete;

  /// Stores `data` under `id`, LRS-encoded when `compress`.
  void add(std::uint32_t id, std::span<const std::uint8_t> data, bool compress = false);
  std::size_t size() const { return entries_.size(); }
  /// Bytes written so far.
  std::uint64_t file_size() const { return end_; }

  /// Writes the directory and the header and closes the file; returns the header.
  DatHeader finish();

 private:
  void write_stream(std::span<const std::uint8_t> data);

  std::filesystem::path path_;
  std::uint32_t block_size_;
  DatFlavour flavour_;
  std::FILE* file_ = nullptr;
  std::uint64_t end_ = 0;  ///< file offset of the next block
  std::vector<DatFileEntry> entries_;
  std::vector<std::uint8_t> block_;  ///< one block being filled
};

/// Writes bytes to a file (created or truncated); throws std::runtime_error
/// on failure.
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

/// The 1716 bytes of a directory node: the branches (up to 62, the rest 0),
/// the entries (up to 61) and an entry_count that defaults to the number of
/// entries but may be set to anything.
std::vector<std::uint8_t> build_dat_node(std::span<const std::uint32_t> branches,
                                         std::span<const DatFileEntry> entries,
                                         std::optional<std::uint32_t> entry_count = std::nullopt);

// ---- Broken databases --------------------------------------------------------
// Each is small and, opened or read, must give a DatError (and never crash
// or hang).

/// A valid database cut to its first `length` bytes (inside the header
/// when length < 0x190).
std::vector<std::uint8_t> dat_truncated(std::size_t length);
/// A one-node directory whose entry_count is `count` (62 or more overruns
/// the node).
std::vector<std::uint8_t> dat_with_entry_count(std::uint32_t count);
/// A database whose header says `block_size` (4 or less leaves no data room).
std::vector<std::uint8_t> dat_with_block_size(std::uint32_t block_size);
/// File 0x06000001 has a three-block chain whose last block links back to
/// the first.
std::vector<std::uint8_t> dat_with_looping_chain();
/// File 0x06000001's second block links past the end of the file.
std::vector<std::uint8_t> dat_with_chain_past_end();
/// A two-level directory in which a leaf's first branch points back at the
/// root.
std::vector<std::uint8_t> dat_with_cyclic_directory();
/// A two-level directory whose root lists the same child node twice.
std::vector<std::uint8_t> dat_with_shared_node();
/// A chain of `depth` nested nodes (each empty, its first branch the next),
/// the innermost a leaf holding one entry.
std::vector<std::uint8_t> dat_with_directory_depth(std::size_t depth);
/// File 0x06000001's entry claims `size` bytes (beyond the file when large).
std::vector<std::uint8_t> dat_with_entry_size(std::uint32_t size);

}  // namespace quorvane::testing
