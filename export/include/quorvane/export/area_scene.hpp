#pragma once
// A rectangle of the world as one glTF scene: the terrain of every landblock
// in it, each where it lies in the world, and optionally their interior cells.

#include <cstdint>

#include "quorvane/dat/error.hpp"
#include "quorvane/export/gltf.hpp"
#include "quorvane/export/landblock_area.hpp"
#include "quorvane/export/model.hpp"

namespace quorvane {

/// How an area of landblocks becomes one scene.
struct AreaSceneOptions {
  /// How each landblock's terrain is subdivided and raised.
  TerrainOptions terrain{};
  /// Adds each landblock's interior cells, as env_cell_scene builds them.
  bool interiors = false;
};

/// Every landblock of `area` that source.cell_ns holds, as a node
/// "landblock 0xXXYYFFFF" at its world offset (x * 192, y * 192, 0) holding
/// the terrain mesh of landblock_scene (neighbours read for smooth edges,
/// inside the area or not). Vertices on an edge sit at exactly 0 or 192 m,
/// so two landblocks' vertices on their shared edge are equal to the bit in
/// world space (their heights are: subdivision samples the same world
/// vertices and noise on both sides).
///
/// With `interiors`, the interior cells of each landblock (cell numbers
/// 0x0100 upwards, up to the first the source does not hold) are children
/// of its node, in the landblock's space as env_cell_scene places them.
/// Each material and image is written once, however many cells use it.
///
/// A landblock, or a cell, that cannot be exported is left out with a
/// warning through source.warn naming it; the scene goes on. Memory is the
/// area's: landblocks are read one at a time, with their neighbours.
///
/// Fails with DatError::Other when the source holds no landblock of the area.
Result<GltfScene> area_scene(const ExportSource& source, const LandblockArea& area,
                             const AreaSceneOptions& options = {});

}  // namespace quorvane
