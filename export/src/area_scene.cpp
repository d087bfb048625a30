// A rectangle of landblocks as one scene: each landblock's terrain mesh at
// its world offset, with its interior cells below it when asked for.

#include "quorvane/export/area_scene.hpp"

#include <cmath>
#include <map>
#include <string_view>
#include <unordered_map>
#include <tuple>

#include <fmt/format.h>

namespace quorvane {

namespace {

constexpr float LANDBLOCK_M = 192.0f;
/// Interior cells of a landblock are numbered from 0x0100; 0xFFFE and 0xFFFF
/// are its information and terrain records.
constexpr std::uint32_t FIRST_CELL = 0x0100;
constexpr std::uint32_t LAST_CELL = 0xFFFD;

/// Moves whole scenes into one, sharing the images and materials that are
/// equal (cells of one landblock use the same textures).
class SceneMerger {
 public:
  explicit SceneMerger(GltfScene& into) : into_(into) {}

  /// Adds `part` and returns the indices its roots have in the merged scene.
  std::vector<std::size_t> add(GltfScene part) {
    std::vector<std::size_t> image_at(part.images.size());
    for (std::size_t i = 0; i < part.images.size(); ++i) image_at[i] = image(std::move(part.images[i]));
    std::vector<std::size_t> material_at(part.materials.size());
    for (std::size_t m = 0; m < part.materials.size(); ++m) {
      auto material = std::move(part.materials[m]);
      if (material.image) material.image = *material.image < image_at.size() ? std::optional(image_at[*material.image]) : std::nullopt;
      material_at[m] = this->material(std::move(material));
    }
    const auto mesh_base = into_.meshes.size();
    for (auto& mesh : part.meshes) {
      for (auto& primitive : mesh.primitives) {
        if (primitive.material) {
          primitive.material = *primitive.material < material_at.size() ? std::optional(material_at[*primitive.material]) : std::nullopt;
        }
      }
      into_.meshes.push_back(std::move(mesh));
    }
    const auto node_base = into_.nodes.size();
    for (auto& node : part.nodes) {
      if (node.mesh) node.mesh = *node.mesh + mesh_base;
      for (auto& child : node.children) child += node_base;
      into_.nodes.push_back(std::move(node));
    }
    std::vector<std::size_t> roots;
    for (auto root : part.roots) roots.push_back(root + node_base);
    return roots;
  }

 private:
  /// An image of the same pixels as one added before is that one, whatever its name.
  std::size_t image(GltfImage image) {
    const auto key = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(image.png.data()), image.png.size()));
    auto [first, last] = images_.equal_range(key);
    for (auto it = first; it != last; ++it) {
      if (into_.images[it->second].png == image.png) return it->second;
    }
    const auto index = into_.images.size();
    images_.emplace(key, index);
    into_.images.push_back(std::move(image));
    return index;
  }

  std::size_t material(GltfMaterial material) {
    const auto fields = [](const GltfMaterial& m) {
      return std::tie(m.name, m.base_color, m.image, m.alpha_mode, m.alpha_cutoff, m.double_sided);
    };
    auto [first, last] = materials_.equal_range(material.name);
    for (auto it = first; it != last; ++it) {
      if (fields(into_.materials[it->second]) == fields(material)) return it->second;
    }
    const auto index = into_.materials.size();
    materials_.emplace(material.name, index);
    into_.materials.push_back(std::move(material));
    return index;
  }

  GltfScene& into_;
  std::unordered_multimap<std::size_t, std::size_t> images_;  ///< by the hash of their PNG
  std::multimap<std::string, std::size_t> materials_;         ///< by name
};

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
  GltfScene scene;
  SceneMerger merger(scene);
  const auto warn = [&](const std::string& text) {
    if (source.warn) source.warn(text);
  };
  for (std::uint32_t y = area.south; y <= area.north; ++y) {
    for (std::uint32_t x = area.west; x <= area.east; ++x) {
      const auto id = landblock_terrain_id(x, y);
      if (!source.resources.exists_by_key(ResourceKey{source.cell_ns, id})) continue;
      auto terrain = landblock_scene(source, id, options.terrain);
      if (!terrain) {
        warn(fmt::format("landblock 0x{:08X}: {}; left out", id, terrain.error().to_string()));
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
        auto cell = env_cell_scene(source, cell_id);
        if (!cell) {
          warn(fmt::format("cell 0x{:08X}: {}; left out", cell_id, cell.error().to_string()));
          continue;
        }
        for (auto root : merger.add(std::move(*cell))) node.children.push_back(root);
      }
      scene.roots.push_back(scene.add_node(std::move(node)));
    }
  }
  if (scene.roots.empty()) {
    return std::unexpected(
        DatError::other(fmt::format("the sources hold no landblock of the area {}", to_string(area))));
  }
  return scene;
}

}  // namespace quorvane
