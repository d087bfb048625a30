// Scenes of meshes, setups and interior cells.

#include "quorvane/dat/file_type/env_cell.hpp"
#include "quorvane/dat/file_type/environment.hpp"
#include "quorvane/dat/file_type/file_type.hpp"
#include "quorvane/dat/file_type/setup_model.hpp"
#include "quorvane/export/model.hpp"
#include "scene_builder.hpp"

namespace quorvane {

namespace {

// OR'd onto the cell's environment id to form the portal-namespace id of its Environment record.
constexpr std::uint32_t ENVIRONMENT_ID_PREFIX = 0x0D000000;

/// A static object of a cell as a node at its frame, or the reason it is left out.
Result<GltfNode> static_node(SceneBuilder& builder, std::size_t index, const Stab& stab) {
  // The node is placed at the static object's frame, and its kind is judged from the id as outside
  // the cell namespace.
  auto node = node_at(fmt::format("static {} (0x{:08X})", index, stab.stab_id), stab.position);
  const auto kind = from_id_in_dat(stab.stab_id, false);
  if (kind == DatFileType::Model) {
    auto mesh = builder.gfx_obj_mesh(stab.stab_id);
    if (!mesh) return std::unexpected(std::move(mesh.error()));
    node.mesh = *mesh;
  } else if (kind == DatFileType::Setup) {
    auto setup = builder.load<SetupModel>(builder.source().portal_ns, stab.stab_id);
    if (!setup) return std::unexpected(std::move(setup.error()));
    // A setup's part nodes become the static node's children rather than scene roots.
    auto parts = builder.setup_parts(*setup);
    if (!parts) return std::unexpected(std::move(parts.error()));
    node.children = std::move(*parts);
  } else {
    // Any other kind is refused here; add_env_cell turns this into a warning and leaves the object
    // out.
    return std::unexpected(DatError::refused("neither a mesh nor a setup"));
  }
  return node;
}

}  // namespace

// One root node, named after the mesh that gfx_obj_mesh registered.
Result<GltfScene> gfx_obj_scene(const ExportSource& source, std::uint32_t id) {
  SceneBuilder builder(source);
  auto mesh = builder.gfx_obj_mesh(id);
  if (!mesh) return std::unexpected(std::move(mesh.error()));
  builder.scene.roots.push_back(builder.scene.add_node({.name = builder.scene.meshes[*mesh].name, .mesh = *mesh}));
  return std::move(builder.scene);
}

// The setup's part nodes become the scene's roots directly, with no node for the setup itself.
Result<GltfScene> setup_scene(const ExportSource& source, std::uint32_t id) {
  SceneBuilder builder(source);
  auto setup = builder.load<SetupModel>(source.portal_ns, id);
  if (!setup) return std::unexpected(std::move(setup.error()));
  auto parts = builder.setup_parts(*setup);
  if (!parts) return std::unexpected(std::move(parts.error()));
  builder.scene.roots = std::move(*parts);
  return std::move(builder.scene);
}

// The cell node comes first in the result, then one node per static object that could be built.
// Failures loading the cell, its environment or its structure abort the call, while a failed
// static object only warns. The nodes are added to builder.scene but not made roots; the caller
// places them.
Result<std::vector<std::size_t>> add_env_cell(SceneBuilder& builder, std::uint32_t id) {
  const auto& source = builder.source();
  auto cell = builder.load<EnvCell>(source.cell_ns, id);
  if (!cell) return std::unexpected(std::move(cell.error()));
  const auto environment_id = ENVIRONMENT_ID_PREFIX | cell->environment_id;
  auto environment = builder.load<Environment>(source.portal_ns, environment_id);
  // The environment's error is wrapped by about() so it names the environment record rather than
  // the cell.
  if (!environment) return std::unexpected(SceneBuilder::about(source.portal_ns, environment_id, environment.error()));
  const auto shape = environment->cells.find(cell->cell_structure);
  if (shape == environment->cells.end()) {
    return std::unexpected(DatError::damaged(
        fmt::format("environment 0x{:08X} has no cell structure {}", environment_id, cell->cell_structure)));
  }
  std::vector<std::uint32_t> surfaces;
  // The cell stores surface indices; each becomes a full surface id by OR-ing SURFACE_ID_PREFIX.
  for (auto index : cell->surfaces) surfaces.push_back(EnvCell::SURFACE_ID_PREFIX | index);
  const auto& structure = shape->second;
  // As with GfxObj meshes, physics polygons stand in when the structure has no drawing polygons.
  const auto& polygons = structure.polygons.empty() ? structure.physics_polygons : structure.polygons;
  auto cell_node = node_at(fmt::format("cell 0x{:08X}", id), cell->position);
  cell_node.mesh = builder.polygon_mesh(fmt::format("environment 0x{:08X} cell {}", environment_id, cell->cell_structure),
                                        structure.vertex_array, polygons, surfaces);
  std::vector<std::size_t> nodes{builder.scene.add_node(std::move(cell_node))};
  for (std::size_t i = 0; i < cell->static_objects.size(); ++i) {
    const auto& stab = cell->static_objects[i];
    auto node = static_node(builder, i, stab);
    if (!node) {
      builder.warn(fmt::format("static object 0x{:08X} of cell 0x{:08X}: {}; left out", stab.stab_id, id,
                               node.error().to_string()));
      continue;
    }
    nodes.push_back(builder.scene.add_node(std::move(*node)));
  }
  return nodes;
}

// Roots are the cell node and its static nodes, in add_env_cell's order.
Result<GltfScene> env_cell_scene(const ExportSource& source, std::uint32_t id) {
  SceneBuilder builder(source);
  auto nodes = add_env_cell(builder, id);
  if (!nodes) return std::unexpected(std::move(nodes.error()));
  builder.scene.roots = std::move(*nodes);
  return std::move(builder.scene);
}

}  // namespace quorvane
