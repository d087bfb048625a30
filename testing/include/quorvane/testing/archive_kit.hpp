#pragma once
// Builders of .qva archives written straight from the wire layout (not by
// the library's writers), for tests, benchmarks and fuzz corpora, plus the
// offsets needed to patch damaged archives.

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace quorvane::testing {

/// One entry to pack: its namespace label, id, type code, bytes and flag.
struct ArchiveEntrySpec {
  std::string ns;
  std::uint32_t file_id = 0;
  std::uint32_t type_id = 0;
  std::vector<std::uint8_t> data;
  bool pruned = false;
};

/// One zstd frame of `data` at level 3; with `declare_size` false the frame
/// header leaves the content size out.
std::vector<std::uint8_t> zstd_frame(std::span<const std::uint8_t> data, bool declare_size = true);

/// A complete archive: entries sorted by (namespace bytes, id), their data
/// in that order from offset 24, each stored as a zstd frame when
/// `compress` is set and the frame is shorter; then the namespace metadata
/// and the index. Namespace labels must be 1 to 32 bytes.
std::vector<std::uint8_t> build_qva(std::vector<ArchiveEntrySpec> entries, bool compress = true);

/// `count` entries with distinct (namespace, id) pairs, namespaces taken in
/// turn from `namespaces`, random ids and types, and lengths from
/// `min_len` to `max_len`; about half the entries are compressible runs,
/// the rest random bytes. Deterministic for a given rng state.
std::vector<ArchiveEntrySpec> random_archive_entries(std::mt19937& rng, std::size_t count, std::size_t min_len,
                                                     std::size_t max_len, const std::vector<std::string>& namespaces);

/// Where the parts of an archive lie, read from its header.
struct QvaLayout {
  std::uint32_t entry_count = 0;
  std::uint64_t index_offset = 0;
  std::uint32_t metadata_size = 0;

  std::uint64_t metadata_offset() const { return index_offset - metadata_size; }
  /// Offset of namespace record `i` (after the 4-byte count).
  std::uint64_t span_offset(std::uint32_t i) const { return metadata_offset() + 4 + 40 * std::uint64_t{i}; }
  /// Offset of index slot `i`.
  std::uint64_t entry_offset(std::uint32_t i) const { return index_offset + 60 * std::uint64_t{i}; }
};
QvaLayout qva_layout(std::span<const std::uint8_t> archive);

/// Field offsets within a 60-byte index entry and within the header.
inline constexpr std::uint64_t QVA_ENTRY_FILE_ID = 32;
inline constexpr std::uint64_t QVA_ENTRY_OFFSET = 40;
inline constexpr std::uint64_t QVA_ENTRY_SIZE = 48;
inline constexpr std::uint64_t QVA_ENTRY_COMP_SIZE = 52;
inline constexpr std::uint64_t QVA_ENTRY_FLAGS = 56;
inline constexpr std::uint64_t QVA_HEADER_VERSION = 4;
inline constexpr std::uint64_t QVA_HEADER_ENTRY_COUNT = 8;
inline constexpr std::uint64_t QVA_HEADER_INDEX_OFFSET = 12;
inline constexpr std::uint64_t QVA_HEADER_METADATA_SIZE = 20;

/// Overwrites little-endian integers in place.
void patch_u32(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint32_t value);
void patch_u64(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint64_t value);

}  // namespace quorvane::testing
