#pragma once
// glTF scenes of the world's models: meshes, assembled setups, interior
// cells and landblock terrain, built from a ResourceSource.
//
// Materials come from each polygon's surface through the surface chain:
//   - a solid surface gives baseColorFactor from its colour (sRGB to linear,
//     alpha from the colour's top byte);
//   - a textured surface gives an embedded PNG of its first listed texture
//     (the largest mip level) converted to RGBA8, with the surface's palette
//     for palettized textures, as baseColorTexture with a sampler;
//   - alphaMode is BLEND for a Translucent or Alpha surface (its colour alpha
//     times 1 - translucency for Translucent), MASK (cutoff 0.5) for a clip
//     map, else taken from the pixels: MASK when every alpha is 0 or 255 and
//     some are 0, BLEND when some lie between, OPAQUE otherwise;
//   - a surface, surface texture, texture or palette that cannot be fetched
//     or decoded gives a white untextured material named after the surface,
//     and a warning through ExportSource::warn; the export goes on.
// Each material is built once per document, however many meshes use it;
// each image once per (surface texture, palette).
//
// Geometry: each mesh's polygons are triangulated as mesh_geometry.hpp
// describes; a triangle's surface index selects its material, and the
// triangles of sides drawn from both sides get a doubleSided material.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/dat/error.hpp"
#include "quorvane/dat/resource.hpp"
#include "quorvane/export/gltf.hpp"
#include "quorvane/export/scene_image_cache.hpp"

namespace quorvane {

/// The error text of a read refused because the export was cancelled.
inline constexpr std::string_view EXPORT_CANCELLED = "the export was cancelled";

/// Where an export reads from, and where its warnings go.
struct ExportSource {
  /// Where every resource is read from; the caller keeps it alive.
  const ResourceSource& resources;
  /// Meshes, setups, surfaces, surface textures, textures, palettes, environments.
  std::string portal_ns = std::string(EOR_PORTAL_NAMESPACE);
  /// Landblock terrain and interior cells.
  std::string cell_ns = std::string(EOR_CELL_NAMESPACE);
  /// Receives one line per problem that did not stop the export (a surface
  /// exported untextured, a static object left out). May be empty. Called
  /// on the exporting thread.
  std::function<void(const std::string&)> warn{};
  /// Asked before each resource is read. Once it answers true, every later
  /// read fails with EXPORT_CANCELLED, and so does the export, so an export whose result
  /// is no longer wanted (a client that went away) stops at the next
  /// resource instead of running to its end. May be empty. Called on the
  /// exporting thread.
  std::function<bool()> cancelled{};
  /// Textures already encoded for earlier scenes of the same source, and
  /// where this export's are kept for later ones; the caller keeps it alive
  /// for the export. May be null: each scene then encodes its own.
  SceneImageCache* scene_images = nullptr;

  /// The bytes of (ns, id) from `resources`, or the cancelled error.
  Result<std::vector<std::uint8_t>> fetch(std::string_view ns, std::uint32_t id) const;
  /// True once `cancelled` answers true.
  bool is_cancelled() const { return cancelled && cancelled(); }
};

/// A GfxObj as one mesh node ("mesh 0x01000001"), one primitive per
/// material. The drawing polygons are used; a mesh without them (a pruned
/// one) shows its physics polygons. Fails when the mesh cannot be fetched
/// or decoded.
Result<GltfScene> gfx_obj_scene(const ExportSource& source, std::uint32_t id);

/// A SetupModel as one node per part ("part 0 (0x01000001)"), each at its
/// frame in the default placement pose: placement key 0 (the resting pose
/// a setup is shown in when nothing animates it) when present, else the
/// lowest key; a part without a frame there stays at the origin. Frames are
/// written as stored (origin, orientation), relative to the setup's origin.
/// A mesh used by several parts is written once. Fails when the setup or
/// one of its parts cannot be fetched or decoded.
Result<GltfScene> setup_scene(const ExportSource& source, std::uint32_t id);

/// An EnvCell (cell namespace) as a node "cell 0xA9B40100" at the cell's
/// frame, holding the mesh of its CellStruct (environment 0x0D000000 |
/// environment_id, key cell_structure; its visible polygons, else its
/// physics ones) with the cell's surfaces (index | 0x08000000). Each static
/// object is a node "static 0 (0x02000001)" at its own frame; both frames
/// are in the landblock's space, so the statics are siblings of the cell,
/// not its children. A static that is a setup holds a node per part as in
/// setup_scene; a mesh static holds the mesh. A static that is neither, or
/// that cannot be fetched or decoded, is left out with a warning. Fails
/// when the cell, its environment or its cell structure is missing or
/// damaged.
Result<GltfScene> env_cell_scene(const ExportSource& source, std::uint32_t id);

/// How landblock terrain is subdivided (see subdivide_landblock).
struct TerrainOptions {
  std::uint32_t factor = 4;    ///< subdivisions per cell, 1 to 256
  float height_scale = 2.0f;   ///< metres per height unit
  std::uint64_t seed = 0;      ///< terrain noise seed
};

/// The colour of terrain type t (0..31) is TERRAIN_TYPE_COLOURS[t], sRGB:
/// types are grouped by the ground they stand for (the groups of
/// terrain_noise_scale): rock and hard ground greys and browns (0, 5-8, 13,
/// 14, 24-26, 30, 31), vegetation greens (1, 3, 9, 21, 28, 29), sand and
/// dirt tans (4, 10-12), snow and ice whites (2, 15, 27), water blues
/// (16-20, 22, 23).
inline constexpr std::array<std::array<std::uint8_t, 3>, 32> TERRAIN_TYPE_COLOURS{{
    {128, 128, 128},  // 0 stone
    {96, 150, 64},    // 1
    {225, 235, 240},  // 2
    {70, 130, 50},    // 3
    {200, 180, 130},  // 4
    {120, 100, 80},   // 5
    {60, 55, 60},     // 6
    {140, 110, 80},   // 7
    {150, 120, 90},   // 8
    {110, 150, 70},   // 9
    {220, 200, 140},  // 10
    {180, 175, 160},  // 11
    {190, 170, 120},  // 12
    {150, 140, 120},  // 13
    {135, 125, 110},  // 14
    {245, 245, 250},  // 15 snow
    {60, 110, 190},   // 16 water
    {70, 120, 180},   // 17
    {80, 140, 200},   // 18
    {90, 150, 190},   // 19
    {30, 70, 150},    // 20
    {80, 110, 50},    // 21
    {70, 130, 200},   // 22
    {90, 130, 110},   // 23
    {160, 140, 90},   // 24
    {110, 60, 40},    // 25
    {90, 50, 40},     // 26
    {210, 225, 235},  // 27
    {100, 140, 60},   // 28
    {120, 160, 80},   // 29
    {80, 70, 70},     // 30
    {100, 90, 85},    // 31
}};
/// A vertex whose road code is nonzero takes this colour (sRGB), whatever its type.
inline constexpr std::array<std::uint8_t, 3> ROAD_COLOUR{170, 150, 120};

/// A landblock's terrain (cell namespace, id xxyyFFFF) as one mesh node:
/// the subdivided grid (positions in landblock-local metres, normals) with
/// COLOR_0 per vertex from the terrain type and road code of its nearest
/// control point, through the tables above (sRGB to linear). The four
/// neighbours are read when present for seamless edges; an absent one is
/// tolerated, a damaged one fails.
Result<GltfScene> landblock_scene(const ExportSource& source, std::uint32_t id, const TerrainOptions& options = {});

}  // namespace quorvane
