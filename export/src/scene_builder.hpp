#pragma once
// Builds glTF scenes from the records of one source: meshes from polygon
// sets, materials through the surface chain, setups as part nodes. Each
// mesh, material and image is built once per scene.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "quorvane/dat/file_type/setup_model.hpp"
#include "quorvane/dat/file_type/surface.hpp"
#include "quorvane/dat/graphics.hpp"
#include "quorvane/export/model.hpp"
#include "quorvane/export/scene_image_cache.hpp"
#include "load_record.hpp"

namespace quorvane {

/// A node named `name` placed at `frame` (glTF quaternions are x, y, z, w).
GltfNode node_at(std::string name, const Frame& frame);

class SceneBuilder {
 public:
  explicit SceneBuilder(const ExportSource& source) : source_(source) {}

  GltfScene scene;

  /// Fetches and decodes record T.
  template <class T>
  Result<T> load(std::string_view ns, std::uint32_t id) const {
    return load_record<T>(source_, ns, id);
  }

  /// The error of a resource that another one refers to, placed in it
  /// ("eor/portal:0x01000099: File ID ... not found"), for the referring
  /// resource's caller.
  static DatError about(std::string_view ns, std::uint32_t id, DatError error) {
    return std::move(error.in_entry("", std::string(ns), id));
  }

  /// The scene mesh of GfxObj `id` (portal namespace), built once.
  Result<std::size_t> gfx_obj_mesh(std::uint32_t id);

  /// One node per part of `setup` at its default pose, parts' meshes built once.
  Result<std::vector<std::size_t>> setup_parts(const SetupModel& setup);

  /// A mesh of `polygons` over `vertices`, painted with `surfaces` (file ids
  /// the polygons' surface indices select).
  std::size_t polygon_mesh(std::string name, const CVertexArray& vertices, const std::map<std::uint16_t, Polygon>& polygons,
                           const std::vector<std::uint32_t>& surfaces);

  void warn(const std::string& text) const {
    if (source_.warn) source_.warn(text);
  }

  const ExportSource& source() const { return source_; }

 private:
  /// The material of `surface_id`, drawn on one side or both.
  std::size_t material(std::uint32_t surface_id, bool double_sided);

  struct Image {
    std::size_t index = 0;
    bool has_clear = false;    ///< some alpha is 0
    bool has_partial = false;  ///< some alpha lies between 0 and 255
  };
  /// The image of a textured surface, or the reason it has none.
  Result<Image> image_of(const Surface& surface);
  /// The PNG of (texture, palette), from the source's cache or made now
  /// (and kept there).
  Result<SceneImageCache::Image> encoded_image(std::uint32_t texture_id, std::uint32_t palette_id,
                                               const Surface& surface);

  const ExportSource& source_;
  std::map<std::uint32_t, std::size_t> meshes_;
  std::map<std::pair<std::uint32_t, bool>, std::size_t> materials_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, Image> images_;  ///< by (surface texture, palette)
};

/// Adds interior cell `id` (cell namespace) to the builder's scene as
/// env_cell_scene describes it: the cell's node, then one node per static
/// object, all in the landblock's space; returns their indices. Fails,
/// adding no node, when the cell, its environment or its cell structure is
/// missing or damaged.
Result<std::vector<std::size_t>> add_env_cell(SceneBuilder& builder, std::uint32_t id);

}  // namespace quorvane
