// Landblock terrain: the subdivided grid, coloured by terrain type and road.

#include <cmath>

#include <fmt/format.h>

#include "quorvane/dat/landblock.hpp"
#include "quorvane/dat/terrain_subdiv.hpp"
#include "quorvane/export/model.hpp"
#include "srgb.hpp"

namespace quorvane {

namespace {

/// The landblock `step` away from `id`, when the source holds it. Only its
/// absence is tolerated: a neighbour that is there but damaged fails.
Result<std::optional<CellLandblock>> load_neighbour(const ExportSource& source, std::uint32_t id,
                                                    std::array<int, 2> step) {
  // A step with no landblock id is handled like a neighbour the source does not hold.
  const auto neighbour_id = neighbour_landblock_id(id, step);
  if (!neighbour_id) return std::nullopt;
  auto bytes = source.fetch(source.cell_ns, *neighbour_id);
  if (!bytes) {
    // Only NotFound counts as absent. Any other fetch error is returned with the neighbour's
    // namespace and id attached, and so are unpack failures below.
    if (bytes.error().kind() == DatError::Kind::NotFound) return std::nullopt;
    return std::unexpected(std::move(bytes.error().in_entry("", source.cell_ns, *neighbour_id)));
  }
  auto landblock = CellLandblock::unpack(*bytes);
  if (!landblock) {
    return std::unexpected(DatError(landblock.error()).in_entry("", source.cell_ns, *neighbour_id));
  }
  return std::optional<CellLandblock>(std::move(*landblock));
}

}  // namespace

Result<GltfScene> landblock_scene(const ExportSource& source, std::uint32_t id, const TerrainOptions& options) {
  auto bytes = source.fetch(source.cell_ns, id);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto landblock = CellLandblock::unpack(*bytes);
  if (!landblock) return std::unexpected(std::move(landblock.error()));
  NeighbourLandblocks around;
  // Each side is loaded in NEIGHBOUR_STEPS order. One damaged neighbour fails the whole scene,
  // while missing ones stay empty.
  for (std::size_t i = 0; i < around.sides.size(); ++i) {
    auto neighbour = load_neighbour(source, id, NEIGHBOUR_STEPS[i]);
    if (!neighbour) return std::unexpected(std::move(neighbour.error()));
    around.sides[i] = std::move(*neighbour);
  }
  const auto neighbours = around.view();

  auto inputs = terrain_subdiv_inputs(*landblock, options.height_scale, neighbours);
  auto terrain = subdivide_landblock(inputs, options.factor, options.seed);
  if (!terrain) return std::unexpected(std::move(terrain.error()));

  GltfMesh mesh{.name = fmt::format("landblock 0x{:08X}", id),
                .positions = std::move(terrain->positions),
                .normals = std::move(terrain->normals)};
  // Three colour components per vertex, matching the pushes below.
  mesh.colors.reserve(std::size_t{terrain->vertex_count} * 3);
  for (std::size_t v = 0; v < terrain->vertex_count; ++v) {
    // A nonzero road code overrides the terrain colour. The mask keeps the type's low five bits,
    // so a type of 37 picks entry 5.
    const auto& srgb = terrain->road_codes[v] != 0 ? ROAD_COLOUR : TERRAIN_TYPE_COLOURS[terrain->terrain_types[v] & 31];
    // glTF vertex colours are linear, so each sRGB component is converted first.
    for (auto c : srgb) mesh.colors.push_back(srgb_to_linear(c));
  }
  // The terrain's triangles turn clockwise seen from above; glTF's front faces turn counter-clockwise.
  auto& indices = terrain->indices;
  // Swapping the second and third index of each triangle reverses its winding. The bound skips any
  // trailing indices short of a full triangle.
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) std::swap(indices[t + 1], indices[t + 2]);
  mesh.primitives.push_back({std::move(indices), std::nullopt});

  GltfScene scene;
  scene.meshes.push_back(std::move(mesh));
  // One node, named like the mesh and pointing at mesh 0, becomes the scene's only root.
  scene.roots.push_back(scene.add_node({.name = scene.meshes[0].name, .mesh = 0}));
  return scene;
}

}  // namespace quorvane
