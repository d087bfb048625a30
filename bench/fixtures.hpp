#pragma once
// Benchmark inputs, built with the test kit and cached per process: large
// synthetic databases and archives are written once to a scratch directory
// and reused by every benchmark that reads them.

#include <cstdint>
#include <filesystem>
#include <random>
#include <span>
#include <vector>

#include "quorvane/testing/archive_kit.hpp"

namespace quorvane::bench {

/// A scratch directory for this process's fixture files, removed at exit.
const std::filesystem::path& scratch_dir();

/// A resource size between 100 bytes and 1 MiB, most of them small as in a
/// retail database: log-uniform up to 4 KiB, one in 200 from 64 KiB to 1 MiB.
std::size_t resource_size(std::mt19937& rng);

/// Resource-like bytes: built meshes and setups from the test kit's random
/// generators interleaved with smooth image rows, cut to `size` bytes.
std::vector<std::uint8_t> resource_bytes(std::mt19937& rng, std::size_t size);

/// A portal database file of `count` entries with resource_size() lengths
/// (block size 1024, one in four LRS-compressed), written once.
struct DirectoryFixture {
  std::filesystem::path path;
  std::size_t entry_count = 0;
  /// File offsets of the directory nodes.
  std::vector<std::uint32_t> node_offsets;
};
const DirectoryFixture& directory_fixture();

/// A database of 64 KiB files over 1 KiB blocks, stored uncompressed and
/// block-contiguous.
struct StreamFixture {
  std::filesystem::path path;
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> offsets;  ///< file offset of each file's first block
  std::uint32_t file_size = 0;
};
const StreamFixture& stream_fixture();

/// An archive of 100,000 entries of 64 bytes over two namespaces.
struct LookupFixture {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
  std::vector<testing::ArchiveEntrySpec> entries;  ///< sorted as the index is
};
const LookupFixture& lookup_fixture();

/// 200 MiB of mixed archive entries (resource_size() lengths, half of them
/// compressible).
const std::vector<testing::ArchiveEntrySpec>& writer_entries();

/// A 1024 x 1024 RGBA8 image with smooth regions, edges and noise, like a
/// decoded texture.
const std::vector<std::uint8_t>& rgba_image();

}  // namespace quorvane::bench
