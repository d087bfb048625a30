#pragma once
// What the world queries keep of one landblock: its terrain heights, its
// interior cells' shells, and one hierarchy over every collision triangle,
// all in the landblock's own space (metres from its south-west corner).
// Built from the records once and read-only afterwards.

#include <array>
#include <cstdint>
#include <vector>

#include "quorvane/export/world_query.hpp"
#include "world_bvh.hpp"

namespace quorvane::world_detail {

/// Per collision triangle: whose it is (an index into owners) and which polygon.
struct TriangleInfo {
  std::uint32_t owner = 0;
  std::uint16_t polygon = 0;  ///< a polygon id, or a terrain triangle (below 2 * 128 * 128)
  std::uint8_t kind_bit = 0;  ///< hits::TERRAIN, CELLS or OBJECTS
};

struct CellShell {
  std::uint32_t id = 0;
  Vec3f lo, hi;
  std::vector<BvhTriangle> triangles;
};

struct LandblockWorld {
  std::uint32_t x = 0, y = 0;
  std::uint32_t terrain_id = 0;

  bool has_terrain = false;
  std::uint32_t grid = 0;     ///< vertices per side: 8 * factor + 1
  float spacing = 0.0f;       ///< metres between vertices
  std::vector<float> heights; ///< grid * grid, x-major, metres
  std::vector<Vec3f> normals; ///< per terrain triangle (as numbered in hits), unit, z up
  std::array<std::uint16_t, 81> words{};

  std::vector<CellShell> cells;  ///< ascending id
  /// Cells whose box meets each of the CELL_BINS x CELL_BINS squares of the
  /// landblock: bin b's cells are cell_items[cell_bins[b] .. cell_bins[b + 1]).
  std::vector<std::uint32_t> cell_bins;
  std::vector<std::uint32_t> cell_items;

  Bvh bvh;
  std::vector<TriangleInfo> infos;  ///< per triangle of the hierarchy, in its order
  std::vector<HitOwner> owners;     ///< polygon left 0

  std::vector<Unread> unread;
  std::vector<std::uint8_t> unread_kinds;  ///< per unread: the hits bit it leaves out

  std::uint64_t bytes = 0;
};

inline constexpr std::uint32_t CELL_BINS = 16;
inline constexpr float LANDBLOCK_M = 192.0f;

struct WorldSource {
  const ResourceSource& resources;
  const WorldOptions& options;
};

/// Reads and builds landblock (x, y); never fails (damage goes to unread).
LandblockWorld build_landblock(const WorldSource& source, std::uint32_t x, std::uint32_t y);

/// Parity of the shell's crossings from point p: inside or not.
bool inside_shell(const CellShell& shell, Vec3f p);

}  // namespace quorvane::world_detail
