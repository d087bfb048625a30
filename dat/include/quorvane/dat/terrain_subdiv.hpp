#pragma once
// Terrain subdivision: turns a landblock's 9 x 9 grid of control heights
// (24 m apart) into a dense render mesh. The visual surface is a bicubic
// Catmull-Rom patch held within COLLISION_CLAMP_M of the bilinear collision
// surface, plus a small terrain-type dependent value-noise displacement that
// is sampled in world coordinates so that it continues across landblock seams.
//
// Everything here is a pure function: the same inputs give bit-identical
// output, and calls may run in parallel.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quorvane/dat/error.hpp"
#include "quorvane/dat/landblock.hpp"

namespace quorvane {

/// A per-vertex value of the 9 x 9 control grid, x-major: grid[x][y].
template <class T>
using ControlGrid = std::array<std::array<T, 9>, 9>;

/// The bound on how far the visual surface may move from the bilinear
/// collision surface, in metres.
inline constexpr float COLLISION_CLAMP_M = 0.3f;
/// The bound on the noise displacement, in metres.
inline constexpr float NOISE_AMPLITUDE_MAX_M = 0.3f;
/// The largest accepted `subdiv_factor`: 2049 x 2049 vertices, 9.4 cm apart.
/// Larger factors are refused rather than allocating gigabytes.
inline constexpr std::uint32_t MAX_SUBDIV_FACTOR = 256;

/// Height strips of the four adjacent landblocks, in metres, each optional.
/// The bicubic surface reads them where its stencil leaves the 9 x 9 grid;
/// an absent strip is replaced by mirroring the grid at that edge.
struct AdjacentEdges {
  /// Two rows of 9 heights: [row][y].
  using RowStrip = std::array<std::array<float, 9>, 2>;
  /// Nine pairs of heights: [x][k].
  using ColumnStrip = std::array<std::array<float, 2>, 9>;

  /// +x side: row 0 is x = 9, row 1 is x = 10 (the neighbour's x = 1 and 2).
  std::optional<RowStrip> east;
  /// -x side: row 0 is x = -2, row 1 is x = -1 (the neighbour's x = 6 and 7).
  std::optional<RowStrip> west;
  /// +y side: k = 0 is y = 9, k = 1 is y = 10 (the neighbour's y = 1 and 2).
  std::optional<ColumnStrip> north;
  /// -y side: k = 0 is y = -2, k = 1 is y = -1 (the neighbour's y = 6 and 7).
  std::optional<ColumnStrip> south;
};

/// The subdivided mesh. G = `grid_size` vertices per side, N = G * G.
/// Vertex k = a * G + b stands at x index a, y index b.
struct SubdividedLandblock {
  std::vector<float> positions;           ///< 3N: x, y, z in landblock-local metres (x, y in 0..192)
  std::vector<float> normals;             ///< 3N: unit normal of each vertex
  std::vector<std::uint8_t> terrain_types;  ///< N: terrain type of the nearest control point
  std::vector<std::uint8_t> road_codes;     ///< N: road code of the nearest control point
  /// 384 * factor^2: two triangles per sub-cell, clockwise seen from +z.
  std::vector<std::uint32_t> indices;
  std::uint32_t vertex_count = 0;  ///< N
  std::uint32_t grid_size = 0;     ///< G = 8 * factor + 1
  float min_z = 0.0f;              ///< lowest final vertex height
  float max_z = 0.0f;              ///< highest final vertex height
};

/// The noise scale of a terrain type (0..31): 1.0 for rock-like ground down
/// to 0.0 for water and other smooth types. Types above 31 have scale 0.
float terrain_noise_scale(std::uint32_t terrain_type);

/// Folds a control index that lies outside 0..8 back into the grid by
/// mirroring at the edge: -m for m < 0 (at most 8), 16 - m for 9..16, 0 beyond.
/// Indices inside 0..8 are returned unchanged.
std::int32_t mirror_clamp(std::int32_t m);

/// Value noise at world position (x, y) in metres, on a 2 m lattice, with
/// a smooth-step blend between four hashed lattice values. Returns a
/// displacement in metres within +-NOISE_AMPLITUDE_MAX_M, scaled by `scale`;
/// 0 when scale <= 0. `seed` is the per-landblock noise seed.
///
/// Every input gives a finite result within the bound. The lattice index is
/// a 32-bit integer: a coordinate beyond its range (|x| or |y| of 2^32 m or
/// more), and likewise an infinite one, samples the last lattice line at
/// that end. A NaN coordinate samples lattice line 0 on its axis, as 0 m
/// would. A NaN scale gives 0; an infinite scale gives +-NOISE_AMPLITUDE_MAX_M
/// by the sign of the noise (0 where the noise is exactly 0).
float noise_displacement_m(std::uint64_t seed, float x, float y, float scale);

/// Subdivides a landblock's control grid `subdiv_factor` times along each axis.
///
/// heights are in metres; terrain_types are 5-bit type codes (a type above 31
/// is copied through and gets no noise); road_codes are copied through.
/// landblock_id carries the landblock's x in bits 24-31 and y in bits 16-23,
/// which place it in the world; its low 16 bits perturb the noise seed.
///
/// The noise depends on world position, `seed` and the id's low 16 bits
/// only, never on which landblock is being built, so two neighbours that
/// are given each other's edge strips (and the same low bits) meet without
/// a crack.
///
/// Fails with DatError::Other "subdiv_factor must be >= 1" for a factor of 0,
/// and with "subdiv_factor must be <= 256" above MAX_SUBDIV_FACTOR.
Result<SubdividedLandblock> subdivide_landblock(const ControlGrid<float>& heights,
                                                const AdjacentEdges& edges,
                                                std::uint32_t subdiv_factor,
                                                const ControlGrid<std::uint8_t>& terrain_types,
                                                const ControlGrid<std::uint8_t>& road_codes,
                                                std::uint32_t landblock_id, std::uint64_t seed);

/// The landblocks around one landblock, as far as the caller has loaded
/// them; null where a neighbour is absent (the world's edge, or not loaded).
struct LandblockNeighbours {
  const CellLandblock* east = nullptr;   ///< landblock x + 1
  const CellLandblock* west = nullptr;   ///< landblock x - 1
  const CellLandblock* north = nullptr;  ///< landblock y + 1
  const CellLandblock* south = nullptr;  ///< landblock y - 1
};

/// The steps (dx, dy) from a landblock to its neighbours, in the order
/// LandblockNeighbours and NeighbourLandblocks name them: east, west, north, south.
inline constexpr std::array<std::array<int, 2>, 4> NEIGHBOUR_STEPS = {{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};

/// The terrain id of the landblock `step` away from landblock `id`; none
/// beyond the world's edge (no wrapping).
std::optional<std::uint32_t> neighbour_landblock_id(std::uint32_t id, std::array<int, 2> step);

/// The neighbours of a landblock decoded from their resource bytes and owned
/// together, east, west, north, south; a side whose bytes are not given
/// stays absent.
struct NeighbourLandblocks {
  std::array<std::optional<CellLandblock>, 4> sides;  ///< east, west, north, south

  /// Decodes each side given. A side that does not decode fails with its
  /// decoder's error; `failed_side` (when not null) is set to its index.
  static Result<NeighbourLandblocks> decode(
      const std::array<std::optional<std::span<const std::uint8_t>>, 4>& bytes, std::size_t* failed_side = nullptr);
  /// Pointers into `sides`, as terrain_subdiv_inputs takes them.
  LandblockNeighbours view() const;
};

/// The inputs of subdivide_landblock for one decoded landblock.
struct TerrainSubdivInputs {
  ControlGrid<float> heights{};                ///< height byte * height scale, in metres
  AdjacentEdges edges;                         ///< strips of the loaded neighbours
  ControlGrid<std::uint8_t> terrain_types{};   ///< terrain type field of each terrain word
  ControlGrid<std::uint8_t> road_codes{};      ///< road field of each terrain word
  std::uint32_t landblock_id = 0;              ///< the record's id with its low 16 bits cleared
};

/// Builds the subdivision inputs of `landblock`: heights are the height bytes
/// times `height_scale` (metres per height unit), and each present neighbour
/// contributes the two grid lines next to the shared edge, scaled the same.
/// The neighbours must be the landblocks adjacent on the sides named.
TerrainSubdivInputs terrain_subdiv_inputs(const CellLandblock& landblock, float height_scale,
                                          const LandblockNeighbours& neighbours = {});

/// subdivide_landblock over prepared inputs.
inline Result<SubdividedLandblock> subdivide_landblock(const TerrainSubdivInputs& inputs,
                                                       std::uint32_t subdiv_factor,
                                                       std::uint64_t seed) {
  return subdivide_landblock(inputs.heights, inputs.edges, subdiv_factor, inputs.terrain_types,
                             inputs.road_codes, inputs.landblock_id, seed);
}

}  // namespace quorvane
