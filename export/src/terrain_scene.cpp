// Landblock terrain: the subdivided grid, coloured by terrain type and road.

#include <cmath>

#include <fmt/format.h>

#include "quorvane/dat/landblock.hpp"
#include "quorvane/dat/terrain_subdiv.hpp"
#include "quorvane/export/model.hpp"

namespace quorvane {

namespace {

float srgb_to_linear(std::uint8_t byte) {
  const float c = static_cast<float>(byte) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

/// The landblock at (x + dx, y + dy), when the source holds it. Only its
/// absence is tolerated: a neighbour that is there but damaged fails.
Result<std::optional<CellLandblock>> load_neighbour(const ExportSource& source, std::uint32_t id, int dx, int dy) {
  const int x = static_cast<int>(id >> 24) + dx;
  const int y = static_cast<int>((id >> 16) & 0xFF) + dy;
  if (x < 0 || x > 0xFF || y < 0 || y > 0xFF) return std::nullopt;
  const auto neighbour_id = (static_cast<std::uint32_t>(x) << 24) | (static_cast<std::uint32_t>(y) << 16) | 0xFFFFu;
  auto bytes = source.fetch(source.cell_ns, neighbour_id);
  if (!bytes) {
    if (bytes.error().kind() == DatError::Kind::NotFound) return std::nullopt;
    return std::unexpected(DatError::other(fmt::format("0x{:08X}: {}", neighbour_id, bytes.error().to_string())));
  }
  auto landblock = CellLandblock::unpack(*bytes);
  if (!landblock) {
    return std::unexpected(DatError::other(fmt::format("0x{:08X}: {}", neighbour_id, landblock.error().to_string())));
  }
  return std::optional<CellLandblock>(std::move(*landblock));
}

}  // namespace

Result<GltfScene> landblock_scene(const ExportSource& source, std::uint32_t id, const TerrainOptions& options) {
  auto bytes = source.fetch(source.cell_ns, id);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto landblock = CellLandblock::unpack(*bytes);
  if (!landblock) return std::unexpected(std::move(landblock.error()));
  std::array<std::optional<CellLandblock>, 4> around;  // east, west, north, south
  constexpr int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (std::size_t i = 0; i < around.size(); ++i) {
    auto neighbour = load_neighbour(source, id, steps[i][0], steps[i][1]);
    if (!neighbour) return std::unexpected(std::move(neighbour.error()));
    around[i] = std::move(*neighbour);
  }
  const auto pointer = [](const std::optional<CellLandblock>& lb) { return lb ? &*lb : nullptr; };
  const LandblockNeighbours neighbours{pointer(around[0]), pointer(around[1]), pointer(around[2]), pointer(around[3])};

  auto inputs = terrain_subdiv_inputs(*landblock, options.height_scale, neighbours);
  auto terrain = subdivide_landblock(inputs, options.factor, options.seed);
  if (!terrain) return std::unexpected(std::move(terrain.error()));

  GltfMesh mesh{.name = fmt::format("landblock 0x{:08X}", id),
                .positions = std::move(terrain->positions),
                .normals = std::move(terrain->normals)};
  mesh.colors.reserve(std::size_t{terrain->vertex_count} * 3);
  for (std::size_t v = 0; v < terrain->vertex_count; ++v) {
    const auto& srgb = terrain->road_codes[v] != 0 ? ROAD_COLOUR : TERRAIN_TYPE_COLOURS[terrain->terrain_types[v] & 31];
    for (auto c : srgb) mesh.colors.push_back(srgb_to_linear(c));
  }
  // The terrain's triangles turn clockwise seen from above; glTF's front faces turn counter-clockwise.
  auto& indices = terrain->indices;
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) std::swap(indices[t + 1], indices[t + 2]);
  mesh.primitives.push_back({std::move(indices), std::nullopt});

  GltfScene scene;
  scene.meshes.push_back(std::move(mesh));
  scene.roots.push_back(scene.add_node({.name = scene.meshes[0].name, .mesh = 0}));
  return scene;
}

}  // namespace quorvane
