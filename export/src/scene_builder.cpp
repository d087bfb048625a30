/*
 * Fills a SceneBuilder's scene with GfxObj meshes, setup part nodes, materials built from
 * surfaces, and the PNG images behind those materials. Each item is appended to `scene` and its
 * index is cached in a map, so later references reuse the same index. Data flows from polygon_mesh
 * to material for each triangle's surface, then to image_of and encoded_image; encoded_image may
 * read from or fill the source's shared scene_images cache. A surface that fails to load or render
 * gives a warning and an untextured material, and the mesh is still built.
 */
#include "scene_builder.hpp"

#include <cmath>

#include "quorvane/dat/file_type/gfx_obj.hpp"
#include "quorvane/dat/file_type/surface.hpp"
#include "quorvane/export/mesh_geometry.hpp"
#include "quorvane/export/png.hpp"
#include "srgb.hpp"

namespace quorvane {

GltfNode node_at(std::string name, const Frame& frame) {
  GltfNode node{.name = std::move(name)};
  node.translation = {frame.origin.x, frame.origin.y, frame.origin.z};
  node.rotation = {frame.orientation.x, frame.orientation.y, frame.orientation.z, frame.orientation.w};
  return node;
}

Result<std::size_t> SceneBuilder::gfx_obj_mesh(std::uint32_t id) {
  // Only successes are cached. A GfxObj that fails to load is fetched again on each call.
  if (auto it = meshes_.find(id); it != meshes_.end()) return it->second;
  auto obj = load<GfxObj>(source_.portal_ns, id);
  if (!obj) return std::unexpected(std::move(obj.error()));
  // When a GfxObj has no drawing polygons, its physics polygons are drawn instead.
  const auto& polygons = obj->polygons.empty() ? obj->physics_polygons : obj->polygons;
  const auto mesh = polygon_mesh(fmt::format("mesh 0x{:08X}", id), obj->vertex_array, polygons, obj->surfaces);
  meshes_.emplace(id, mesh);
  return mesh;
}

Result<std::vector<std::size_t>> SceneBuilder::setup_parts(const SetupModel& setup) {
  const AnimationFrame* pose = nullptr;
  // The pose is placement frame 0 when there is one, and otherwise the first frame in the
  // container's order. A part that has no frame in the pose gets a node with no translation or
  // rotation.
  if (auto it = setup.placement_frames.find(0); it != setup.placement_frames.end()) {
    pose = &it->second;
  } else if (!setup.placement_frames.empty()) {
    pose = &setup.placement_frames.begin()->second;
  }
  std::vector<std::size_t> nodes;
  for (std::size_t part = 0; part < setup.parts.size(); ++part) {
    const auto part_id = setup.parts[part];
    auto mesh = gfx_obj_mesh(part_id);
    if (!mesh) return std::unexpected(about(source_.portal_ns, part_id, mesh.error()));
    auto name = fmt::format("part {} (0x{:08X})", part, part_id);
    GltfNode node = pose && part < pose->frames.size() ? node_at(std::move(name), pose->frames[part])
                                                       : GltfNode{.name = std::move(name)};
    node.mesh = *mesh;
    nodes.push_back(scene.add_node(std::move(node)));
  }
  return nodes;
}

std::size_t SceneBuilder::polygon_mesh(std::string name, const CVertexArray& vertices,
                                       const std::map<std::uint16_t, Polygon>& polygons,
                                       const std::vector<std::uint32_t>& surfaces) {
  auto geometry = triangulate_polygons(vertices, polygons);
  GltfMesh mesh{.name = std::move(name),
                .positions = std::move(geometry.positions),
                .normals = std::move(geometry.normals),
                .uvs = std::move(geometry.uvs)};
  // Triangles by material; those whose surface index names no surface last.
  constexpr std::size_t NO_MATERIAL = SIZE_MAX;
  std::map<std::size_t, GltfPrimitive> by_material;
  for (std::size_t t = 0; t < geometry.triangle_count(); ++t) {
    const auto surface = geometry.triangle_surfaces[t];
    std::size_t key = NO_MATERIAL;
    if (surface >= 0 && static_cast<std::size_t>(surface) < surfaces.size()) {
      key = material(surfaces[static_cast<std::size_t>(surface)], geometry.triangle_double_sided[t] != 0);
    }
    auto& indices = by_material[key].indices;
    // Triangle t owns the three indices from 3t; for example, t = 2 copies geometry.indices[6],
    // [7] and [8].
    indices.insert(indices.end(), geometry.indices.begin() + 3 * t, geometry.indices.begin() + 3 * t + 3);
  }
  for (auto& [key, primitive] : by_material) {
    // The primitive without a material keeps its material unset.
    if (key != NO_MATERIAL) primitive.material = key;
    mesh.primitives.push_back(std::move(primitive));
  }
  scene.meshes.push_back(std::move(mesh));
  return scene.meshes.size() - 1;
}

std::size_t SceneBuilder::material(std::uint32_t surface_id, bool double_sided) {
  // Materials are keyed by (surface, double_sided), so one surface drawn both one-sided and
  // two-sided gives two materials. A failed surface is cached too, so its warning appears once per
  // key.
  if (auto it = materials_.find({surface_id, double_sided}); it != materials_.end()) return it->second;
  GltfMaterial material{.name = fmt::format("surface 0x{:08X}{}", surface_id, double_sided ? " (double-sided)" : "")};
  material.double_sided = double_sided;
  const auto untextured = [&](const DatError& error) {
    warn(fmt::format("surface 0x{:08X}: {}; exported untextured", surface_id, error.to_string()));
  };
  if (auto surface = load<Surface>(source_.portal_ns, surface_id); !surface) {
    untextured(surface.error());
  } else {
    const bool translucent = (surface->surface_type & (Surface::Translucent | Surface::Alpha)) != 0;
    float alpha = 1.0f;
    // A translucency of 0.25 gives alpha 0.75. Values outside 0 to 1 are clamped.
    if (surface->surface_type & Surface::Translucent) alpha = std::clamp(1.0f - surface->translucency, 0.0f, 1.0f);
    if (surface->color_value) {
      const auto argb = *surface->color_value;
      // The colour is ARGB. With 0x80FF0000, alpha is multiplied by 128/255 (about 0.5) and red
      // comes from 0xFF, converted from sRGB to linear.
      alpha *= static_cast<float>(argb >> 24) / 255.0f;
      material.base_color = {srgb_to_linear(static_cast<std::uint8_t>(argb >> 16)),
                             srgb_to_linear(static_cast<std::uint8_t>(argb >> 8)),
                             srgb_to_linear(static_cast<std::uint8_t>(argb)), alpha};
      if (translucent || alpha < 1.0f) material.alpha_mode = GltfAlphaMode::Blend;
    } else if (auto image = image_of(*surface); !image) {
      untextured(image.error());
    } else {
      material.image = image->index;
      material.base_color[3] = alpha;
      // Alpha mode follows this order: the translucent flags or a reduced alpha give Blend, then a
      // clip map gives Mask. After that the pixels decide: any partial alpha gives Blend,
      // otherwise any zero alpha gives Mask, and otherwise the mode is left at its default.
      if (translucent || alpha < 1.0f) {
        material.alpha_mode = GltfAlphaMode::Blend;
      } else if (surface->surface_type & Surface::Base1ClipMap) {
        material.alpha_mode = GltfAlphaMode::Mask;
      } else if (image->has_partial) {
        material.alpha_mode = GltfAlphaMode::Blend;
      } else if (image->has_clear) {
        material.alpha_mode = GltfAlphaMode::Mask;
      }
    }
  }
  scene.materials.push_back(std::move(material));
  materials_.emplace(std::pair{surface_id, double_sided}, scene.materials.size() - 1);
  return scene.materials.size() - 1;
}

Result<SceneBuilder::Image> SceneBuilder::image_of(const Surface& surface) {
  const auto texture_id = surface.texture_refs->orig_texture_id;
  const auto palette_id = surface.texture_refs->orig_palette_id;
  // Images are keyed by (texture, palette), so surfaces that share both share one scene image.
  if (auto it = images_.find({texture_id, palette_id}); it != images_.end()) return it->second;
  auto encoded = encoded_image(texture_id, palette_id, surface);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  Image image{.index = scene.images.size(), .has_clear = encoded->has_clear, .has_partial = encoded->has_partial};
  scene.images.push_back({fmt::format("surface texture 0x{:08X}", texture_id), *encoded->png});
  images_.emplace(std::pair{texture_id, palette_id}, image);
  return image;
}

Result<SceneImageCache::Image> SceneBuilder::encoded_image(std::uint32_t texture_id, std::uint32_t palette_id,
                                                           const Surface& surface) {
  // The source's cache is shared beyond this builder and is checked first. On a miss, mip level 0
  // is rendered and encoded.
  if (source_.scene_images) {
    if (auto kept = source_.scene_images->find(texture_id, palette_id)) return std::move(*kept);
  }
  const FetchResource fetch = [this](std::uint32_t id) {
    return source_.fetch(source_.portal_ns, id);
  };
  auto rgba = surface_to_rgba8(surface, fetch, 0);
  if (!rgba) return std::unexpected(std::move(rgba.error()));
  auto png = encode_png(rgba->width, rgba->height, PngChannels::Rgba, rgba->pixels);
  if (!png) return std::unexpected(std::move(png.error()));
  SceneImageCache::Image image{.png = std::make_shared<const std::vector<std::uint8_t>>(std::move(*png))};
  // The alpha byte is every fourth byte, starting at index 3. With alphas 0, 255 and 128, both
  // has_clear and has_partial become true.
  for (std::size_t i = 3; i < rgba->pixels.size(); i += 4) {
    const auto a = rgba->pixels[i];
    image.has_clear |= a == 0;
    image.has_partial |= a != 0 && a != 255;
  }
  if (source_.scene_images) source_.scene_images->insert(texture_id, palette_id, image);
  return image;
}

}  // namespace quorvane
