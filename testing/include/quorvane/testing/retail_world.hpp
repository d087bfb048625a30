#pragma once
// A synthetic world the size of the retail one, for benchmarks and the
// scale test: a portal database of tens of thousands of resources of every
// kind with retail-like sizes, and a cell database holding every landblock
// of the 255 x 255 grid (terrain whose heights continue across landblock
// edges, and an information record) plus some 300,000 interior cells
// gathered in towns and dungeons.
//
// Each database is streamed to its file entry by entry (DatFileWriter), so
// writing takes memory for the directory entries only, not for the world.
// The same seed and counts give the same bytes.

#include <cstdint>
#include <filesystem>

namespace quorvane::testing {

/// The sizes of a retail-scale world; the defaults are the retail ones.
struct RetailWorldCounts {
  /// Landblocks along each side of the grid: x and y run from 0 to side - 1.
  std::uint32_t landblock_side = 255;
  /// Interior cells over all landblocks.
  std::uint32_t interior_cells = 300'000;
  /// Portal resources, shared out over the kinds as in a retail database.
  std::uint32_t portal_resources = 60'000;
};

/// What write_retail_world wrote.
struct RetailWorldFiles {
  std::filesystem::path portal;  ///< DIR/client_portal.dat
  std::filesystem::path cell;    ///< DIR/client_cell_1.dat
  std::uint64_t portal_entries = 0, cell_entries = 0;
  std::uint64_t portal_bytes = 0, cell_bytes = 0;
};

/// Writes the world into `dir` (created when missing). Throws
/// std::invalid_argument for counts the id layout cannot hold (a side above
/// 256, more interior cells than the landblocks have room for, fewer than
/// 100 portal resources) and std::runtime_error on I/O failure.
RetailWorldFiles write_retail_world(const std::filesystem::path& dir, std::uint32_t seed = 1,
                                    const RetailWorldCounts& counts = {});

/// The same world written to the two files named (for a caller that writes
/// through temporary names of its own).
RetailWorldFiles write_retail_world(const std::filesystem::path& portal_path,
                                    const std::filesystem::path& cell_path, std::uint32_t seed = 1,
                                    const RetailWorldCounts& counts = {});

}  // namespace quorvane::testing
