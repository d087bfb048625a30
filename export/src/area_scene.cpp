// A rectangle of landblocks as one scene: each landblock's terrain mesh at
// its world offset, with its interior cells below it when asked for.

#include "quorvane/export/area_scene.hpp"

#include <cmath>

#include <fmt/format.h>

#include "scene_builder.hpp"

namespace quorvane {

namespace {

/// Interior cells of a landblock are numbered from 0x0100; 0xFFFE and 0xFFFF
/// are its information and terrain records.
constexpr std::uint32_t FIRST_CELL = 0x0100;
constexpr std::uint32_t LAST_CELL = 0xFFFD;

/// Puts the vertices of a landblock's outer rows and columns at exactly 0
/// and 192 m: a spacing of 24 / factor m times the last index need not land
/// on 192 in single precision, and the neighbour's first vertex is at 0.
void snap_edges(GltfMesh& mesh) {
  const auto count = mesh.positions.size() / 3;
  const auto side = static_cast<std::size_t>(std::lround(std::sqrt(static_cast<double>(count))));
  if (side < 2 || side * side != count) return;
  for (std::size_t a = 0; a < side; ++a) {
    for (std::size_t b = 0; b < side; ++b) {
      float* p = &mesh.positions[3 * (a * side + b)];
      if (a == side - 1) p[0] = LANDBLOCK_M;
      if (b == side - 1) p[1] = LANDBLOCK_M;
    }
  }
}

}  // namespace

Result<GltfScene> area_scene(const ExportSource& source, const LandblockArea& area, const AreaSceneOptions& options) {
  // One builder for the whole area: a texture that many cells show is
  // converted and written once.
  SceneBuilder builder(source);
  auto& scene = builder.scene;
  for (std::uint32_t y = area.south; y <= area.north; ++y) {
    for (std::uint32_t x = area.west; x <= area.east; ++x) {
      const auto id = landblock_terrain_id(x, y);
      if (!source.resources.exists_by_key(ResourceKey{source.cell_ns, id})) continue;
      auto terrain = landblock_scene(source, id, options.terrain);
      if (!terrain) {
        builder.warn(fmt::format("landblock 0x{:08X}: {}; left out", id, terrain.error().to_string()));
        continue;
      }
      auto& mesh = terrain->meshes.front();
      snap_edges(mesh);
      GltfNode node{.name = fmt::format("landblock 0x{:08X}", id),
                    .mesh = scene.meshes.size(),
                    .translation = {static_cast<float>(x) * LANDBLOCK_M, static_cast<float>(y) * LANDBLOCK_M, 0.0f}};
      scene.meshes.push_back(std::move(mesh));
      for (std::uint32_t number = FIRST_CELL; options.interiors && number <= LAST_CELL; ++number) {
        const auto cell_id = (id & 0xFFFF0000u) | number;
        if (!source.resources.exists_by_key(ResourceKey{source.cell_ns, cell_id})) break;
        auto cell = add_env_cell(builder, cell_id);
        if (!cell) {
          builder.warn(fmt::format("cell 0x{:08X}: {}; left out", cell_id, cell.error().to_string()));
          continue;
        }
        node.children.insert(node.children.end(), cell->begin(), cell->end());
      }
      scene.roots.push_back(scene.add_node(std::move(node)));
    }
  }
  if (scene.roots.empty()) {
    return std::unexpected(
        DatError::other(fmt::format("the sources hold no landblock of the area {}", to_string(area))));
  }
  return std::move(scene);
}

}  // namespace quorvane
