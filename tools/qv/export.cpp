// qv export: derived files from resources.
//   texture (0x06)        -> PNG (RGBA), or a normal map (RGB) / height map (grey)
//   surface (0x08)        -> PNG of the image its chain yields
//   wave (0x0A)           -> RIFF WAV
//   landblock (xxyyFFFF)  -> glTF terrain mesh, neighbours' edges when present
//   mesh (0x01), setup (0x02) -> glTF mesh, one primitive per surface
// glTF goes out as .glb when OUT ends in ".glb", else as .gltf with the
// buffer embedded (see gltf.hpp).

#include <cmath>
#include <map>
#include <memory>

#include "gltf.hpp"
#include "output.hpp"
#include "png.hpp"
#include "qv.hpp"
#include "sources.hpp"
#include "quorvane/dat/file_type/gfx_obj.hpp"
#include "quorvane/dat/file_type/setup_model.hpp"
#include "quorvane/dat/file_type/surface.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/dat/file_type/wave.hpp"
#include "quorvane/dat/landblock.hpp"
#include "quorvane/dat/normal_gen.hpp"
#include "quorvane/dat/terrain_subdiv.hpp"

namespace qv {

using namespace quorvane;

namespace {

struct ExportOptions {
  std::string file, id, out;
  std::optional<std::string> ns;
  std::vector<std::string> sources;
  std::optional<std::string> surface;  ///< surface whose palette a palettized texture takes
  std::optional<float> normal_map;     ///< strength
  std::optional<float> height_map;     ///< strength
  std::size_t mip = 0;
  std::uint32_t factor = 4;
  float height_scale = 2.0f;
  std::uint64_t seed = 0;
};

/// Where the export reads from: the stack, the namespace of the resource
/// asked for, and how to name a resource in an error line.
struct Context {
  const ExportOptions& options;
  SourceStack stack;
  std::string ns;

  [[noreturn]] void fail_at(std::uint32_t id, const DatError& error) const {
    fail_resource(options.file, ns, id, error);
  }
  [[noreturn]] void fail_at(std::uint32_t id, const std::string& text) const {
    fail(fmt::format("{}: {}:0x{:08X}: {}", options.file, ns, id, text));
  }

  template <class T>
  T load(std::uint32_t id) const {
    auto record = T::unpack(stack.fetch(ns, id));
    if (!record) fail_at(id, record.error());
    return std::move(*record);
  }

  /// The resource fetcher of the surface chain, reading the same namespace.
  FetchResource fetcher() const {
    return [this](std::uint32_t id) { return stack.resolver->get_file_in_namespace(ns, id); };
  }

  /// Writes the export's file; an output that is one of the sources is refused.
  void write(std::span<const std::uint8_t> bytes) const {
    auto out = OutputFile::open(options.out, stack.paths());
    out.write(bytes);
    out.commit();
  }
};

// ---- Images -------------------------------------------------------------------

/// Writes the image, or the normal or height map derived from it.
void write_image(const Context& ctx, std::uint32_t id, const Rgba8Image& image) {
  const auto& options = ctx.options;
  if (image.width == 0 || image.height == 0) {
    ctx.fail_at(id, fmt::format("the image is empty ({} x {}): nothing to write", image.width, image.height));
  }
  if (options.normal_map) {
    auto map = normal_from_luminance(image.pixels, image.width, image.height, *options.normal_map);
    if (map.empty()) ctx.fail_at(id, fmt::format("no normal map for a {} x {} image", image.width, image.height));
    ctx.write(encode_png(options.out, image.width, image.height, PngChannels::Rgb, map));
  } else if (options.height_map) {
    auto map = height_from_luminance(image.pixels, image.width, image.height, *options.height_map);
    if (map.empty()) {
      ctx.fail_at(id, fmt::format("no height map for this {} x {} image (it has no relief)", image.width, image.height));
    }
    ctx.write(encode_png(options.out, image.width, image.height, PngChannels::Grey, map));
  } else {
    ctx.write(encode_png(options.out, image.width, image.height, PngChannels::Rgba, image.pixels));
  }
}

void export_texture(const Context& ctx, std::uint32_t id) {
  auto texture = ctx.load<Texture>(id);
  std::uint32_t palette_override = 0;
  if (ctx.options.surface && texture.format().is_palettized()) {
    const auto surface_id = parse_id(*ctx.options.surface);
    auto surface = ctx.load<Surface>(surface_id);
    if (!surface.texture_refs) ctx.fail_at(surface_id, "the surface is a solid colour and names no palette");
    palette_override = surface.texture_refs->orig_palette_id;
  }
  auto image = texture_to_rgba8(texture, ctx.fetcher(), palette_override);
  if (!image) ctx.fail_at(id, image.error());
  write_image(ctx, id, *image);
}

void export_surface(const Context& ctx, std::uint32_t id) {
  auto surface = ctx.load<Surface>(id);
  auto image = surface_to_rgba8(surface, ctx.fetcher(), ctx.options.mip);
  if (!image) ctx.fail_at(id, image.error());
  write_image(ctx, id, *image);
}

// ---- Sound --------------------------------------------------------------------

void export_wave(const Context& ctx, std::uint32_t id) {
  ctx.write(ctx.load<Wave>(id).to_riff_wav());
}

// ---- Terrain ------------------------------------------------------------------

/// The landblock at (x + dx, y + dy), when the sources hold it. Only its
/// absence is tolerated: a neighbour that is there but damaged fails.
std::optional<CellLandblock> load_neighbour(const Context& ctx, std::uint32_t id, int dx, int dy) {
  const int x = static_cast<int>(id >> 24) + dx;
  const int y = static_cast<int>((id >> 16) & 0xFF) + dy;
  if (x < 0 || x > 0xFF || y < 0 || y > 0xFF) return std::nullopt;
  const auto neighbour_id = (static_cast<std::uint32_t>(x) << 24) | (static_cast<std::uint32_t>(y) << 16) | 0xFFFFu;
  auto bytes = ctx.stack.resolver->get_file_in_namespace(ctx.ns, neighbour_id);
  if (!bytes) {
    if (bytes.error().kind() == DatError::Kind::NotFound) return std::nullopt;
    ctx.fail_at(neighbour_id, bytes.error());
  }
  auto landblock = CellLandblock::unpack(*bytes);
  if (!landblock) ctx.fail_at(neighbour_id, landblock.error());
  return std::move(*landblock);
}

void export_landblock(const Context& ctx, std::uint32_t id) {
  const auto landblock = ctx.load<CellLandblock>(id);
  const auto east = load_neighbour(ctx, id, 1, 0);
  const auto west = load_neighbour(ctx, id, -1, 0);
  const auto north = load_neighbour(ctx, id, 0, 1);
  const auto south = load_neighbour(ctx, id, 0, -1);
  const auto pointer = [](const std::optional<CellLandblock>& lb) { return lb ? &*lb : nullptr; };
  const LandblockNeighbours neighbours{pointer(east), pointer(west), pointer(north), pointer(south)};

  auto inputs = terrain_subdiv_inputs(landblock, ctx.options.height_scale, neighbours);
  auto terrain = subdivide_landblock(inputs, ctx.options.factor, ctx.options.seed);
  if (!terrain) ctx.fail_at(id, terrain.error());

  GltfMesh mesh{.name = fmt::format("landblock 0x{:08X}", id),
                .positions = std::move(terrain->positions),
                .normals = std::move(terrain->normals),
                .uvs = {},
                .primitives = {}};
  // The terrain's triangles turn clockwise seen from above; glTF's front faces turn counter-clockwise.
  auto& indices = terrain->indices;
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) std::swap(indices[t + 1], indices[t + 2]);
  mesh.primitives.push_back({std::move(indices), std::nullopt});

  GltfScene scene;
  scene.nodes.push_back({.name = mesh.name, .mesh = 0});
  scene.meshes.push_back(std::move(mesh));
  ctx.write(encode_gltf(ctx.options.out, std::move(scene)));
}

// ---- Meshes -------------------------------------------------------------------

/// sRGB byte to a linear glTF colour factor.
float srgb_to_linear(std::uint32_t byte) {
  const float c = static_cast<float>(byte & 0xFF) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

/// Builds the glTF meshes and materials of meshes and setups; one material
/// per surface id, shared by every mesh that names it.
class MeshBuilder {
 public:
  explicit MeshBuilder(const Context& ctx) : ctx_(ctx) {}

  /// The scene mesh of GfxObj `id`, built once however often it is placed.
  std::size_t mesh_of(std::uint32_t id) {
    if (auto it = meshes_.find(id); it != meshes_.end()) return it->second;
    const auto obj = ctx_.load<GfxObj>(id);
    scene.meshes.push_back(build(obj, id));
    meshes_.emplace(id, scene.meshes.size() - 1);
    return scene.meshes.size() - 1;
  }

  GltfScene scene;

 private:
  /// Triangulates each polygon as a fan over its corners that name a stored
  /// vertex. A corner takes the vertex's position, normal and the texture
  /// coordinate its UV index selects ((0, 0) when there is none). The
  /// drawing polygons are used; a mesh without them (a pruned one) shows
  /// its physics polygons.
  GltfMesh build(const GfxObj& obj, std::uint32_t id) {
    GltfMesh mesh{.name = fmt::format("mesh 0x{:08X}", id), .positions = {}, .normals = {}, .uvs = {}, .primitives = {}};
    const auto& polygons = obj.polygons.empty() ? obj.physics_polygons : obj.polygons;
    std::map<std::pair<std::int32_t, std::int32_t>, std::uint32_t> corner_vertex;  // (vertex id, uv index)
    std::map<std::int16_t, GltfPrimitive> by_surface;
    for (const auto& [polygon_id, polygon] : polygons) {
      std::vector<std::uint32_t> corners;
      for (std::size_t i = 0; i < polygon.vertex_ids.size(); ++i) {
        const auto vertex_id = polygon.vertex_ids[i];
        if (vertex_id < 0) continue;
        auto found = obj.vertex_array.vertices.find(static_cast<std::uint16_t>(vertex_id));
        if (found == obj.vertex_array.vertices.end()) continue;
        const auto& vertex = found->second;
        std::int32_t uv_index = -1;
        if (i < polygon.pos_uv_indices.size() && polygon.pos_uv_indices[i] < vertex.uvs.size()) {
          uv_index = polygon.pos_uv_indices[i];
        }
        auto [slot, added] = corner_vertex.try_emplace({vertex_id, uv_index}, static_cast<std::uint32_t>(corner_vertex.size()));
        if (added) {
          mesh.positions.insert(mesh.positions.end(), {vertex.origin.x, vertex.origin.y, vertex.origin.z});
          mesh.normals.insert(mesh.normals.end(), {vertex.normal.x, vertex.normal.y, vertex.normal.z});
          const auto uv = uv_index >= 0 ? vertex.uvs[static_cast<std::size_t>(uv_index)] : Vec2Duv{};
          mesh.uvs.insert(mesh.uvs.end(), {uv.u, uv.v});
        }
        corners.push_back(slot->second);
      }
      if (corners.size() < 3) continue;
      auto& primitive = by_surface[polygon.pos_surface];
      for (std::size_t k = 1; k + 1 < corners.size(); ++k) {
        primitive.indices.insert(primitive.indices.end(), {corners[0], corners[k], corners[k + 1]});
      }
    }
    for (auto& [surface_index, primitive] : by_surface) {
      if (surface_index >= 0 && static_cast<std::size_t>(surface_index) < obj.surfaces.size()) {
        primitive.material = material_of(obj.surfaces[static_cast<std::size_t>(surface_index)]);
      }
      mesh.primitives.push_back(std::move(primitive));
    }
    return mesh;
  }

  /// A material named after the surface; a solid surface that the sources
  /// hold gives its colour, anything else stays white.
  std::size_t material_of(std::uint32_t surface_id) {
    if (auto it = materials_.find(surface_id); it != materials_.end()) return it->second;
    GltfMaterial material{.name = fmt::format("surface 0x{:08X}", surface_id)};
    if (auto bytes = ctx_.stack.resolver->get_file_in_namespace(ctx_.ns, surface_id)) {
      if (auto surface = Surface::unpack(*bytes); surface && surface->color_value) {
        const auto argb = *surface->color_value;
        material.base_color = {srgb_to_linear(argb >> 16), srgb_to_linear(argb >> 8), srgb_to_linear(argb),
                               static_cast<float>(argb >> 24) / 255.0f};
      }
    }
    scene.materials.push_back(std::move(material));
    materials_.emplace(surface_id, scene.materials.size() - 1);
    return scene.materials.size() - 1;
  }

  const Context& ctx_;
  std::map<std::uint32_t, std::size_t> meshes_;
  std::map<std::uint32_t, std::size_t> materials_;
};

void export_gfx_obj(const Context& ctx, std::uint32_t id) {
  MeshBuilder builder(ctx);
  const auto mesh = builder.mesh_of(id);
  builder.scene.nodes.push_back({.name = builder.scene.meshes[mesh].name, .mesh = mesh});
  ctx.write(encode_gltf(ctx.options.out, std::move(builder.scene)));
}

/// Places each part by the default pose: placement key 0 when the setup has
/// it, else its lowest key; parts without a frame there stay at the origin.
void export_setup(const Context& ctx, std::uint32_t id) {
  const auto setup = ctx.load<SetupModel>(id);
  const AnimationFrame* pose = nullptr;
  if (auto it = setup.placement_frames.find(0); it != setup.placement_frames.end()) {
    pose = &it->second;
  } else if (!setup.placement_frames.empty()) {
    pose = &setup.placement_frames.begin()->second;
  }
  MeshBuilder builder(ctx);
  for (std::size_t part = 0; part < setup.parts.size(); ++part) {
    GltfNode node{.name = fmt::format("part {} (0x{:08X})", part, setup.parts[part]), .mesh = builder.mesh_of(setup.parts[part])};
    if (pose && part < pose->frames.size()) {
      const auto& frame = pose->frames[part];
      node.translation = {frame.origin.x, frame.origin.y, frame.origin.z};
      node.rotation = {frame.orientation.x, frame.orientation.y, frame.orientation.z, frame.orientation.w};
    }
    builder.scene.nodes.push_back(std::move(node));
  }
  ctx.write(encode_gltf(ctx.options.out, std::move(builder.scene)));
}

// ---- Dispatch -----------------------------------------------------------------

void run_export(const ExportOptions& options) {
  const auto id = parse_id(options.id);
  Context ctx{options, open_stack(options.file, options.sources), {}};
  ctx.ns = ctx.stack.namespace_for(options.ns, id);
  const auto kind = kind_of(ctx.ns, id);
  const bool image_options = options.surface || options.normal_map || options.height_map;
  if (!kind) ctx.fail_at(id, "the id names no known resource kind");
  if (image_options && *kind != DatFileType::Texture && *kind != DatFileType::Surface) {
    ctx.fail_at(id, fmt::format("--surface, --normal-map and --height-map apply to textures and surfaces, not to a {}",
                                kind_name(kind)));
  }
  switch (*kind) {
    case DatFileType::Texture: return export_texture(ctx, id);
    case DatFileType::Surface:
      if (options.surface) ctx.fail_at(id, "--surface applies to textures only");
      return export_surface(ctx, id);
    case DatFileType::Audio: return export_wave(ctx, id);
    case DatFileType::Landblock: return export_landblock(ctx, id);
    case DatFileType::Model: return export_gfx_obj(ctx, id);
    case DatFileType::Setup: return export_setup(ctx, id);
    default:
      ctx.fail_at(id, fmt::format("cannot export a {} (exports: Texture, Surface, Audio, Landblock, Model, Setup)",
                                  kind_name(kind)));
  }
}

}  // namespace

void register_export_command(CLI::App& app) {
  auto options = std::make_shared<ExportOptions>();
  auto* exp = app.add_subcommand(
      "export", "Export a resource: texture or surface -> PNG, wave -> WAV, landblock or mesh or setup -> glTF");
  exp->add_option("FILE", options->file, "a DAT database or a .qva archive")->required();
  exp->add_option("ID", options->id, "file id, hex (0x06000001, 0xA9B4FFFF)")->required()->check(id_validator());
  exp->add_option("-o,--output", options->out, "output file; glTF as .glb when it ends in .glb, else .gltf")->required();
  exp->add_option("--ns", options->ns, "namespace (default: the one holding the id)");
  exp->add_option("--source", options->sources, "further files stacked below FILE");
  exp->add_option("--surface", options->surface, "texture: take the palette of this surface (0x08...)")
      ->check(id_validator());
  auto* normal = exp->add_option("--normal-map", options->normal_map, "texture, surface: write a normal map of this strength");
  auto* height = exp->add_option("--height-map", options->height_map, "texture, surface: write a height map of this strength");
  normal->excludes(height);
  exp->add_option("--mip", options->mip, "surface: the mip level of its texture (default 0)");
  exp->add_option("--factor", options->factor, "landblock: subdivisions per cell, 1 to 256 (default 4)")
      ->check(CLI::Range(1u, 256u));
  exp->add_option("--height-scale", options->height_scale, "landblock: metres per height unit (default 2)");
  exp->add_option("--seed", options->seed, "landblock: terrain noise seed (default 0)");
  exp->callback([options] { run_export(*options); });
}

}  // namespace qv
