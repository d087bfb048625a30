// glTF scenes of the sample world: textured meshes, assembled setups,
// interior cells and coloured terrain, read back here and by independent
// readers (the Khronos validator and glTF Transform, see scripts/node-tools.sh).

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/file_type/animation.hpp"
#include "quorvane/dat/file_type/palette.hpp"
#include "quorvane/dat/file_type/surface.hpp"
#include "quorvane/dat/file_type/surface_texture.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/dat/landblock.hpp"
#include "quorvane/export/resource_export.hpp"
#include "quorvane/testing/sample_world.hpp"

#include "file_helpers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::testing::sample_ids;
using Json = nlohmann::json;
using ::testing::HasSubstr;
using quorvane::test_support::quote;
using quorvane::test_support::read_text;

// A landblock id in the cell namespace, used by the terrain tests and the file-naming tests.
constexpr std::uint32_t CENTER_TERRAIN = 0xA9B4FFFF;

/// The sample world's sources, with some ids hidden to make things fail.
class HidingSource : public ResourceSource {
 public:
  HidingSource(std::shared_ptr<const ResourceSource> inner, std::set<std::uint32_t> hidden)
      : inner_(std::move(inner)), hidden_(std::move(hidden)) {}
  Result<std::vector<std::uint8_t>> get_file_by_key(const ResourceKey& key) const override {
    // A hidden id fails just as a real miss does, with DatError::not_found. Exporters then warn or
    // fail exactly as they would for an absent file, and their warnings contain "not found".
    if (hidden_.contains(key.file_id)) return std::unexpected(DatError::not_found(key.file_id));
    return inner_->get_file_by_key(key);
  }
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const override {
    // Metadata is hidden too, so the two lookups never disagree about whether the file exists.
    if (hidden_.contains(key.file_id)) return std::nullopt;
    return inner_->get_metadata_by_key(key);
  }
  // Namespaces pass through unchanged; hiding works on file id alone, in every namespace.
  bool has_namespace(std::string_view ns) const override { return inner_->has_namespace(ns); }

 private:
  std::shared_ptr<const ResourceSource> inner_;
  std::set<std::uint32_t> hidden_;
};

/// The sample world's sources with some ids' bytes cut short, to damage them.
class TruncatingSource : public ResourceSource {
 public:
  // Holds the inner source by reference, so that source must outlive this one. In these tests it
  // is world(), which lives for the whole suite.
  TruncatingSource(const ResourceSource& inner, std::set<std::uint32_t> damaged) : inner_(inner), damaged_(std::move(damaged)) {}
  Result<std::vector<std::uint8_t>> get_file_by_key(const ResourceKey& key) const override {
    auto bytes = inner_.get_file_by_key(key);
    // Only a successful fetch of a damaged id is cut: a 40-byte file comes back as 20 bytes. The
    // resource still looks present, but it can no longer decode.
    if (bytes && damaged_.contains(key.file_id)) bytes->resize(bytes->size() / 2);
    return bytes;
  }
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const override {
    return inner_.get_metadata_by_key(key);
  }
  bool has_namespace(std::string_view ns) const override { return inner_.has_namespace(ns); }

 private:
  const ResourceSource& inner_;
  std::set<std::uint32_t> damaged_;
};

/// A decoded PNG as RGBA8.
Rgba8Image decode_png(std::span<const std::uint8_t> bytes) {
  png_image image;
  // libpng's simplified API requires a zeroed png_image with its version set before begin_read.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Rgba8Image out;
  // On a read failure the test records the libpng message and returns an image with no pixels, so
  // any later comparison fails too.
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    ADD_FAILURE() << image.message;
    return out;
  }
  // Asking for RGBA before finish_read makes PNG_IMAGE_SIZE count four bytes per pixel for the
  // output buffer.
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows; no background colour or colour map is needed for
  // RGBA output.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) ADD_FAILURE() << image.message;
  return out;
}

/// A .glb read back: its JSON, accessors and images.
struct Glb {
  Json json;
  std::vector<std::uint8_t> bin;

  explicit Glb(const std::vector<std::uint8_t>& bytes) {
    const auto u32 = [&](std::size_t at) {
      std::uint32_t v;
      std::memcpy(&v, bytes.data() + at, 4);
      return v;
    };
    // The header is checked before anything else: at least 20 bytes (the 12-byte header plus the
    // JSON chunk header), the GLB magic, and a total length at offset 8 equal to the real size. A
    // mismatch records a failure and leaves json and bin empty.
    if (bytes.size() < 20 || u32(0) != 0x46546C67u || u32(8) != bytes.size()) {
      ADD_FAILURE() << "not a .glb";
      return;
    }
    // The JSON chunk length sits at offset 12 and its text starts at 20. The binary chunk follows
    // with its own 8-byte header, so for a 1000-byte JSON chunk the binary payload begins at byte
    // 1028.
    const auto json_length = u32(12);
    json = Json::parse(bytes.begin() + 20, bytes.begin() + 20 + json_length);
    const std::size_t bin_at = 20 + json_length;
    // A document with no binary chunk leaves bin empty.
    if (bin_at + 8 <= bytes.size()) bin.assign(bytes.begin() + bin_at + 8, bytes.end());
  }

  std::span<const std::uint8_t> view(std::size_t index) const {
    const auto& v = json["bufferViews"][index];
    // Every bufferView is read as a slice of the one binary chunk, using the view's byteOffset and
    // byteLength.
    return std::span(bin).subspan(v["byteOffset"].get<std::size_t>(), v["byteLength"].get<std::size_t>());
  }

  template <class T>
  std::vector<T> accessor(std::size_t index) const {
    const auto& a = json["accessors"][index];
    const std::string type = a["type"];
    // The component count comes from the type's last character: "VEC3" gives 3, "VEC2" gives 2,
    // and SCALAR gives 1.
    const std::size_t components = type == "SCALAR" ? 1 : static_cast<std::size_t>(type.back() - '0');
    std::vector<T> out(a["count"].get<std::size_t>() * components);
    // Copies count × components values of T from the start of the accessor's buffer view. The
    // caller must choose a T matching the accessor's component type.
    std::memcpy(out.data(), view(a["bufferView"]).data(), out.size() * sizeof(T));
    return out;
  }

  /// The pixels of the image a material's base colour texture shows.
  Rgba8Image material_image(std::size_t material) const {
    // Follows the material to its texture, the texture to its image, and the image to its buffer
    // view, then decodes that PNG.
    const auto texture = json["materials"][material]["pbrMetallicRoughness"]["baseColorTexture"]["index"];
    const auto image = json["textures"][texture.get<std::size_t>()]["source"];
    return decode_png(view(json["images"][image.get<std::size_t>()]["bufferView"]));
  }
};

// ---- Running the Node tools ------------------------------------------------------

struct CommandResult {
  // Stays -1 when the command did not exit normally.
  int status = -1;
  std::string out;
};

CommandResult shell(const std::string& command, const fs::path& scratch) {
  const auto out = scratch / "run.out";
  // Both stdout and stderr go to run.out in the scratch directory, so a failure message can show
  // everything the tool printed.
  const auto full = command + " >" + quote(out.string()) + " 2>&1";
  const int raw = std::system(full.c_str());
  // std::system returns a wait status, so WIFEXITED and WEXITSTATUS extract the real exit code.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(out)};
}

/// Where node-tools.sh installs the readers; empty (with the reason in
/// `why`) when they cannot be had.
std::string node_prefix(const fs::path& scratch, std::string& why) {
  // Without node on the PATH the readers cannot run, and the caller skips the test with this
  // reason.
  if (std::system("command -v node >/dev/null 2>&1") != 0) {
    why = "node not found";
    return {};
  }
  const std::string prefix = QUORVANE_BINARY_DIR "/node";
  // The install script runs with the build directory, and prefix is that directory's node
  // subdirectory. A non-zero exit returns an empty prefix and keeps the script's output as the
  // reason.
  auto install = shell(fmt::format("bash {} {}", quote(QUORVANE_SOURCE_DIR "/scripts/node-tools.sh"),
                                   quote(QUORVANE_BINARY_DIR)), scratch);
  if (install.status != 0) {
    why = "installing the Node tools failed:\n" + install.out;
    return {};
  }
  return prefix;
}

// ---- The world --------------------------------------------------------------------

class ExportGltf : public ::testing::Test {
 protected:
  // Builds the sample world once for the whole suite. Portal and cell databases are read from
  // in-memory bytes and layered in that order behind one resolver. If either database fails, the
  // ASSERT returns early and resolver_ stays null.
  static void SetUpTestSuite() {
    auto world = quorvane::testing::build_sample_world();
    auto portal = DatDatabase::from_bytes(std::move(world.portal.bytes));
    auto cell = DatDatabase::from_bytes(std::move(world.cell.bytes));
    ASSERT_TRUE(portal && cell);
    std::vector<std::shared_ptr<const ResourceSource>> sources;
    sources.push_back(std::make_shared<const DatDatabase>(std::move(*portal)));
    sources.push_back(std::make_shared<const DatDatabase>(std::move(*cell)));
    // The shared_ptr is kept on the heap so the suite-wide static can be created in SetUpTestSuite
    // and released in TearDownTestSuite.
    resolver_ = new std::shared_ptr<const ResourceSource>(std::make_shared<LayeredResourceResolver>(std::move(sources)));
  }
  static void TearDownTestSuite() { delete resolver_; }

  // Dereferences twice, first the heap pointer and then the shared_ptr, to reach the layered
  // resolver.
  static const ResourceSource& world() { return **resolver_; }
  static Animation decoded_animation(std::uint32_t id) {
    // Reads the animation from the portal namespace and assumes both the fetch and the decode
    // succeed.
    return *Animation::unpack(*world().get_file_by_key({EOR_PORTAL_NAMESPACE, id}));
  }

  /// An export source over the world (less `hidden`) that keeps its warnings.
  struct Source {
    // Member order matters here. resources is built before source, which refers to it, and
    // warnings exists before the warn callback can run. The callback captures this, so a Source
    // must not be copied or moved once built.
    HidingSource resources;
    std::vector<std::string> warnings;
    ExportSource source;
    explicit Source(std::set<std::uint32_t> hidden = {})
        : resources(*resolver_, std::move(hidden)), source{resources} {
      source.warn = [this](const std::string& text) { warnings.push_back(text); };
    }
  };

  // Records a failed scene with its error text. It then encodes the scene to .glb and parses it
  // back for inspection.
  static Glb glb(Result<GltfScene> scene) {
    EXPECT_TRUE(scene.has_value()) << scene.error().to_string();
    auto bytes = encode_glb(std::move(*scene));
    EXPECT_TRUE(bytes.has_value());
    return Glb(*bytes);
  }

  /// Texture::to_rgba8 of a textured surface's first texture, with the
  /// palette the surface names (or the texture's own).
  static Rgba8Image through_the_chain(std::uint32_t surface_id) {
    // Builds the expected pixels independently of the exporter. It follows surface → surface
    // texture (orig_texture_id) → first texture → to_rgba8. The palette callback uses the
    // surface's orig_palette_id when that is non-zero, and otherwise the id the texture asks for.
    const auto fetch = [](std::uint32_t id) { return *world().get_file_by_key({EOR_PORTAL_NAMESPACE, id}); };
    const auto surface = *Surface::unpack(fetch(surface_id));
    const auto surface_texture = *SurfaceTexture::unpack(fetch(surface.texture_refs->orig_texture_id));
    const auto texture = *Texture::unpack(fetch(surface_texture.textures.at(0)));
    auto rgba = texture.to_rgba8([&](std::uint32_t asked) -> std::expected<Palette, std::string> {
      const auto palette = surface.texture_refs->orig_palette_id;
      return *Palette::unpack(fetch(palette != 0 ? palette : asked));
    });
    EXPECT_TRUE(rgba.has_value());
    // If conversion fails, the image keeps the texture's size but has no pixels, so it cannot
    // equal an exported image.
    return {texture.width, texture.height, rgba ? *rgba : std::vector<std::uint8_t>{}};
  }

  static std::shared_ptr<const ResourceSource>* resolver_;
};

// Stays null until SetUpTestSuite runs.
std::shared_ptr<const ResourceSource>* ExportGltf::resolver_ = nullptr;

std::uint32_t surface_of(const Json& material) {
  // Material names have the form "surface 0x........", optionally followed by text such as "
  // (double-sided)". substr(8, 10) takes the hex id including "0x", which stoul accepts in base
  // 16.
  return static_cast<std::uint32_t>(std::stoul(material["name"].get<std::string>().substr(8, 10), nullptr, 16));
}

// ---- Meshes -------------------------------------------------------------------------

TEST_F(ExportGltf, EmbeddedImagesAreThePixelsOfEachSurfacesTexture) {
  // Counts every textured material across all meshes and compares each embedded PNG with the
  // pixels rebuilt through the surface chain.
  std::size_t textured = 0;
  for (std::uint32_t id = FIRST_MESH; id < FIRST_MESH + MESH_COUNT; ++id) {
    SCOPED_TRACE(fmt::format("mesh 0x{:08X}", id));
    Source source;
    const auto doc = glb(gfx_obj_scene(source.source, id));
    EXPECT_THAT(source.warnings, ::testing::IsEmpty());
    for (std::size_t m = 0; m < doc.json["materials"].size(); ++m) {
      const auto& material = doc.json["materials"][m];
      // Untextured materials carry no image, so they are skipped and not counted.
      if (!material["pbrMetallicRoughness"].contains("baseColorTexture")) continue;
      ++textured;
      EXPECT_EQ(doc.material_image(m), through_the_chain(surface_of(material))) << material["name"];
    }
  }
  EXPECT_EQ(textured, 2 * (MESH_COUNT - 1));  // two textured surfaces per mesh, the last mesh solid
}

// Exporting through a large cache, through a one-byte cache and through none must give identical
// .glb bytes. A cache may change speed but never output.
TEST_F(ExportGltf, ScenesSharingAnImageCacheAreTheBytesOfScenesWithout) {
  // Every mesh exported in turn through one cache, through one too small to
  // keep anything, and through none: the same files.
  SceneImageCache roomy, tiny(1);
  std::size_t textures = 0;
  for (std::uint32_t id = FIRST_MESH; id < FIRST_MESH + MESH_COUNT; ++id) {
    SCOPED_TRACE(fmt::format("mesh 0x{:08X}", id));
    // Each call builds a fresh Source, so the cache passed in is the only state shared between
    // exports.
    const auto bytes = [&](SceneImageCache* cache) {
      Source source;
      source.source.scene_images = cache;
      auto scene = gfx_obj_scene(source.source, id);
      EXPECT_TRUE(scene.has_value());
      return scene ? *encode_glb(std::move(*scene)) : std::vector<std::uint8_t>{};
    };
    const auto alone = bytes(nullptr);
    // value() with an empty-array default counts meshes that have no images as zero.
    textures += Glb(alone).json.value("images", Json::array()).size();
    EXPECT_EQ(bytes(&roomy), alone);
    // The second export through roomy finds its images already cached, and its bytes must still
    // match.
    EXPECT_EQ(bytes(&roomy), alone);  // now served from the cache
    EXPECT_EQ(bytes(&tiny), alone);
  }
  ASSERT_GT(textures, 0u);
  EXPECT_GT(roomy.bytes(), 0u);
  // Any PNG is larger than the one-byte budget, so tiny never keeps one.
  EXPECT_EQ(tiny.bytes(), 0u);
}

TEST_F(ExportGltf, ImageChoicesAreATexturesSizeAndPaletteOrASurfacesMips) {
  const Source source;
  const auto bytes = [](std::uint32_t id) { return *world().get_file_by_key({EOR_PORTAL_NAMESPACE, id}); };
  const auto texture = *Texture::unpack(bytes(0x06000001));
  // For a texture, the choices are its own size and whether it is palettized, with no mip count.
  const auto as_texture = image_choices(source.source, DatFileType::Texture, bytes(0x06000001));
  ASSERT_TRUE(as_texture);
  EXPECT_EQ(as_texture->width, texture.width);
  EXPECT_EQ(as_texture->height, texture.height);
  EXPECT_EQ(as_texture->palettized, texture.format().is_palettized());
  EXPECT_FALSE(as_texture->mips);

  const auto surface = *Surface::unpack(bytes(FIRST_SURFACE));
  const auto chain = *SurfaceTexture::unpack(bytes(surface.texture_refs->orig_texture_id));
  const auto as_surface = image_choices(source.source, DatFileType::Surface, bytes(FIRST_SURFACE));
  ASSERT_TRUE(as_surface);
  // For a surface, the mip count equals the number of textures in its surface texture chain.
  EXPECT_EQ(as_surface->mips, chain.textures.size());

  // No choices for another kind, or for bytes that do not decode.
  EXPECT_FALSE(image_choices(source.source, DatFileType::Model, bytes(FIRST_MESH)));
  EXPECT_FALSE(image_choices(source.source, DatFileType::Texture, std::vector<std::uint8_t>{1, 2, 3}));
}

// Trace with a 25-byte budget: entries 1 and 2 hold 20 bytes. Finding 1 makes 2 the least recently
// used. Inserting 3 would make 30, so 2 is dropped, leaving 20. The key is the pair (id, palette),
// so (3, 9) does not match (3, 0). A 26-byte image exceeds the whole budget, so it is refused and
// nothing is evicted.
TEST(SceneImageCache, DropsTheLeastRecentlyUsedToStayWithinItsBytes) {
  const auto image = [](std::size_t size) {
    return SceneImageCache::Image{.png = std::make_shared<const std::vector<std::uint8_t>>(size, 7)};
  };
  SceneImageCache cache(25);
  cache.insert(1, 0, image(10));
  cache.insert(2, 0, image(10));
  ASSERT_TRUE(cache.find(1, 0));  // 1 is now more recent than 2
  cache.insert(3, 9, image(10));  // makes room by dropping 2
  EXPECT_TRUE(cache.find(1, 0));
  EXPECT_FALSE(cache.find(2, 0));
  EXPECT_TRUE(cache.find(3, 9));
  EXPECT_FALSE(cache.find(3, 0));  // the palette is part of the key
  EXPECT_EQ(cache.bytes(), 20u);
  cache.insert(4, 0, image(26));  // larger than the whole budget: not kept, nothing dropped
  EXPECT_FALSE(cache.find(4, 0));
  EXPECT_EQ(cache.bytes(), 20u);
}

// The decorated mesh has three materials. The first is a clip-map surface, double-sided with MASK
// alpha. The second is translucent, with BLEND and a base colour alpha of 0.5. The third is a
// plain surface with no alphaMode.
TEST_F(ExportGltf, SurfaceFlagsAndPolygonSidesShapeTheMaterials) {
  Source source;
  const auto doc = glb(gfx_obj_scene(source.source, DECORATED_MESH));
  const auto& materials = doc.json["materials"];
  ASSERT_EQ(materials.size(), 3u);
  EXPECT_EQ(materials[0]["name"], fmt::format("surface 0x{:08X} (double-sided)", CLIP_MAP_SURFACE));
  EXPECT_EQ(materials[0]["alphaMode"], "MASK");
  EXPECT_EQ(materials[0]["doubleSided"], true);
  EXPECT_EQ(materials[1]["name"], fmt::format("surface 0x{:08X}", TRANSLUCENT_SURFACE));
  EXPECT_EQ(materials[1]["alphaMode"], "BLEND");
  EXPECT_FLOAT_EQ(materials[1]["pbrMetallicRoughness"]["baseColorFactor"][3].get<float>(), 0.5f);
  EXPECT_FALSE(materials[1].contains("doubleSided"));
  EXPECT_EQ(materials[2]["name"], fmt::format("surface 0x{:08X}", FIRST_SURFACE));
  EXPECT_FALSE(materials[2].contains("alphaMode"));
  EXPECT_EQ(doc.material_image(0), through_the_chain(CLIP_MAP_SURFACE));

  const auto& primitives = doc.json["meshes"][0]["primitives"];
  ASSERT_EQ(primitives.size(), 3u);
  const auto& attributes = primitives[0]["attributes"];
  const auto positions = doc.accessor<float>(attributes["POSITION"]);
  const auto normals = doc.accessor<float>(attributes["NORMAL"]);
  const auto uvs = doc.accessor<float>(attributes["TEXCOORD_0"]);
  // 7 vertices, vertex 0 once more for its second UV, 4 more for the back side.
  ASSERT_EQ(positions.size(), 12u * 3);
  std::vector<std::pair<float, float>> origin_uvs;
  for (std::size_t v = 0; v < 12; ++v) {
    // Collects the UVs of every vertex at the origin. Two different UVs there show that the origin
    // vertex was split into two glTF vertices.
    if (positions[v * 3] == 0 && positions[v * 3 + 1] == 0 && positions[v * 3 + 2] == 0) {
      origin_uvs.emplace_back(uvs[v * 2], uvs[v * 2 + 1]);
    }
  }
  EXPECT_THAT(origin_uvs, ::testing::UnorderedElementsAre(std::pair{0.0f, 1.0f}, std::pair{0.5f, 0.5f}));

  // Every triangle turns counter-clockwise about its vertices' normals; the
  // back side (with the third material) faces +y, the front sides -y.
  std::size_t back_facing = 0;
  // Each triangle's edge cross product must point the same way as its first vertex's normal, which
  // means counter-clockwise winding about that normal.
  for (std::size_t p = 0; p < primitives.size(); ++p) {
    const auto indices = doc.accessor<std::uint32_t>(primitives[p]["indices"]);
    for (std::size_t t = 0; t < indices.size(); t += 3) {
      const float* a = &positions[indices[t] * 3];
      const float* b = &positions[indices[t + 1] * 3];
      const float* c = &positions[indices[t + 2] * 3];
      const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      const float cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      const float* n = &normals[indices[t] * 3];
      EXPECT_GT(cross[0] * n[0] + cross[1] * n[1] + cross[2] * n[2], 0.0f) << "primitive " << p << " triangle " << t / 3;
      // Normals with positive y belong to the back side. Exactly two triangles must face that way.
      back_facing += n[1] > 0;
    }
  }
  EXPECT_EQ(back_facing, 2u);
}

// The clip-map surface is hidden outright, and the translucent surface loses its only texture.
// Each yields one warning, in material order, and an untextured material. Only the remaining
// surface's image is embedded.
TEST_F(ExportGltf, ASurfaceThatFailsIsExportedUntexturedWithAWarning) {
  const auto translucent_texture = FIRST_TEXTURE + 1;  // the second surface texture's only texture
  Source source({CLIP_MAP_SURFACE, translucent_texture});
  const auto doc = glb(gfx_obj_scene(source.source, DECORATED_MESH));
  ASSERT_EQ(source.warnings.size(), 2u);
  EXPECT_THAT(source.warnings[0], HasSubstr(fmt::format("surface 0x{:08X}", CLIP_MAP_SURFACE)));
  EXPECT_THAT(source.warnings[1], HasSubstr(fmt::format("surface 0x{:08X}", TRANSLUCENT_SURFACE)));
  EXPECT_THAT(source.warnings[1], HasSubstr(fmt::format("{:08X} not found", translucent_texture)));
  EXPECT_THAT(source.warnings[1], HasSubstr("untextured"));
  const auto& materials = doc.json["materials"];
  ASSERT_EQ(materials.size(), 3u);
  EXPECT_FALSE(materials[0]["pbrMetallicRoughness"].contains("baseColorTexture"));
  EXPECT_FALSE(materials[1]["pbrMetallicRoughness"].contains("baseColorTexture"));
  EXPECT_EQ(doc.json["images"].size(), 1u);
}

// ---- Setups and cells ----------------------------------------------------------------

TEST_F(ExportGltf, SetupPlacesEachPartAndWritesASharedMeshOnce) {
  Source source;
  const auto doc = glb(setup_scene(source.source, SHARED_PART_SETUP));
  // A root node plus three part nodes. Parts 0 and 1 share one mesh, so only two meshes are
  // written.
  const auto& nodes = doc.json["nodes"];
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0]["children"], Json::array({1, 2, 3}));
  EXPECT_EQ(doc.json["meshes"].size(), 2u);
  EXPECT_EQ(nodes[1]["mesh"], nodes[2]["mesh"]);
  EXPECT_NE(nodes[1]["mesh"], nodes[3]["mesh"]);
  EXPECT_EQ(nodes[2]["name"], fmt::format("part 1 (0x{:08X})", FIRST_MESH));
  EXPECT_EQ(nodes[2]["translation"], Json::array({3.0f, 0.0f, 0.0f}));
  const float s = std::sqrt(0.5f);
  // The glTF quaternion (x, y, z, w) = (0, 0, √½, √½) is a quarter turn about z.
  EXPECT_EQ(nodes[2]["rotation"], Json::array({0.0f, 0.0f, s, s}));
  EXPECT_EQ(nodes[3]["translation"], Json::array({0.0f, 3.0f, 0.0f}));

  // A missing part mesh fails the whole setup, with its id in the error, unlike a missing surface
  // texture, which only warns.
  Source missing_part({FIRST_MESH});
  auto failed = setup_scene(missing_part.source, SHARED_PART_SETUP);
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().to_string(), HasSubstr(fmt::format("0x{:08X}", FIRST_MESH)));
}

// ---- Animations ----------------------------------------------------------------------

/// Checks every channel of the glTF animation `index` of `doc` against the
/// decoded animation: one TRANSLATION and one ROTATION channel per part node
/// (nodes 2, 3, ...; node 1 is the setup's root) and for the root when the
/// animation has root position frames, keys at float(f) / rate, values the
/// stored frames, each rotation x, y, z, w and negated exactly when that
/// keeps it on the previous key's hemisphere. Counts the negated keys in `negated`.
void expect_channels_match(const Glb& doc, std::size_t index, const Animation& animation, float rate,
                           int* negated_keys = nullptr) {
  const auto& gltf = doc.json["animations"][index];
  const std::size_t parts = animation.num_parts;
  const bool root = !animation.pos_frames.empty();
  // Two channels per part, plus two for the root when the animation stores root position frames.
  EXPECT_EQ(gltf["channels"].size(), 2 * (parts + (root ? 1 : 0)));
  EXPECT_EQ(gltf["samplers"].size(), gltf["channels"].size());
  int uncounted = 0;
  // Binds to the caller's counter when one is given, and otherwise to a local that is thrown away.
  int& negated = negated_keys ? *negated_keys : uncounted;
  std::set<std::pair<int, std::string>> targets;
  for (const auto& channel : gltf["channels"]) {
    const auto& sampler = gltf["samplers"][channel["sampler"].get<std::size_t>()];
    EXPECT_EQ(sampler["interpolation"], "LINEAR");
    const int node = channel["target"]["node"];
    const std::string path = channel["target"]["path"];
    targets.insert({node, path});
    SCOPED_TRACE(fmt::format("node {} {}", node, path));
    const auto times = doc.accessor<float>(sampler["input"]);
    ASSERT_EQ(times.size(), animation.num_frames);
    // Key times must be exactly float(f) / rate. At 30 frames per second, frame 3 is at 0.1f.
    for (std::size_t f = 0; f < times.size(); ++f) EXPECT_EQ(times[f], static_cast<float>(f) / rate);
    // Node 1 is valid only when root frames exist. Part nodes run from 2 to 1 + parts.
    ASSERT_TRUE(node == 1 ? root : node >= 2 && static_cast<std::size_t>(node) < 2 + parts);
    const auto frame_at = [&](std::size_t f) -> const Frame& {
      return node == 1 ? animation.pos_frames[f] : animation.part_frames[f].frames[static_cast<std::size_t>(node - 2)];
    };
    const auto values = doc.accessor<float>(sampler["output"]);
    if (path == "translation") {
      ASSERT_EQ(values.size(), 3 * times.size());
      for (std::size_t f = 0; f < times.size(); ++f) {
        const auto& o = frame_at(f).origin;
        EXPECT_THAT(std::vector<float>(values.begin() + 3 * f, values.begin() + 3 * f + 3), ::testing::ElementsAre(o.x, o.y, o.z));
      }
      continue;
    }
    EXPECT_EQ(path, "rotation");
    ASSERT_EQ(values.size(), 4 * times.size());
    for (std::size_t f = 0; f < times.size(); ++f) {
      const auto& q = frame_at(f).orientation;
      const std::array<float, 4> stored{q.x, q.y, q.z, q.w};
      const float* written = &values[4 * f];
      bool flip = false;
      // written[c - 4] is the previous key as exported. A negative dot product with it means the
      // stored quaternion lies on the other hemisphere. Example: previous (0, 0, 0, 1) and stored
      // (0, 0, 0, -1) give a dot of -1, so (0, 0, 0, 1) is expected.
      if (f > 0) {
        double dot = 0;
        for (int c = 0; c < 4; ++c) dot += double{stored[c]} * written[c - 4];
        flip = dot < 0;
      }
      negated += flip;
      for (int c = 0; c < 4; ++c) EXPECT_EQ(written[c], flip ? -stored[c] : stored[c]) << "key " << f;
    }
  }
  // A set of (node, path) pairs as large as the channel list proves that no target appears twice.
  EXPECT_EQ(targets.size(), gltf["channels"].size());
}

TEST_F(ExportGltf, SetupCarriesEachAnimationItsMotionTablesReach) {
  Source source;
  const auto doc = glb(animated_setup_scene(source.source, ANIMATED_SETUP));
  EXPECT_THAT(source.warnings, ::testing::IsEmpty());
  // Parts below a root node; FIRST_MESH, shared by two parts, written once.
  const auto& nodes = doc.json["nodes"];
  // Five nodes: the scene root, the setup node, and three part nodes under it.
  ASSERT_EQ(nodes.size(), 5u);
  EXPECT_EQ(nodes[0]["children"], Json::array({1}));
  EXPECT_EQ(nodes[1]["name"], fmt::format("setup 0x{:08X}", ANIMATED_SETUP));
  EXPECT_EQ(nodes[1]["children"], Json::array({2, 3, 4}));
  EXPECT_EQ(doc.json["meshes"].size(), 2u);
  EXPECT_EQ(nodes[3]["mesh"], nodes[4]["mesh"]);
  EXPECT_EQ(nodes[4]["translation"], Json::array({2.0f, 0.0f, 1.0f}));  // the resting pose

  // The walk (a cycle) and the turn (a modifier, and a link after it); the
  // two-part ANIMATION and the words that name nothing are passed over.
  const auto& animations = doc.json["animations"];
  // Only the two animations the motion tables reach are exported, named by animation id and the
  // motion word that reached them.
  ASSERT_EQ(animations.size(), 2u);
  EXPECT_EQ(animations[0]["name"], fmt::format("0x{:08X} (cycle 0x003D0005)", WALK_ANIMATION));
  EXPECT_EQ(animations[1]["name"], fmt::format("0x{:08X} (modifier 0x2000004A)", TURN_ANIMATION));
  expect_channels_match(doc, 0, decoded_animation(WALK_ANIMATION), DEFAULT_KEY_FRAMES_PER_SECOND);
  // The turn's third part is stored with w >= 0: past half a turn its keys
  // are written negated, on the hemisphere of the key before.
  int negated = 0;
  expect_channels_match(doc, 1, decoded_animation(TURN_ANIMATION), DEFAULT_KEY_FRAMES_PER_SECOND, &negated);
  EXPECT_GT(negated, 0);

  // Another rate; and none at all, which is the resting pose alone.
  const auto slow = glb(animated_setup_scene(source.source, ANIMATED_SETUP, {.key_frames_per_second = 7.5f}));
  expect_channels_match(slow, 1, decoded_animation(TURN_ANIMATION), 7.5f);
  // With animations left out there is no animations array, and the node count drops from five to
  // four.
  const auto still = glb(animated_setup_scene(source.source, ANIMATED_SETUP, {.include = false}));
  EXPECT_FALSE(still.json.contains("animations"));
  EXPECT_EQ(still.json["nodes"].size(), 4u);

  // A two-part setup plays the two-part animation; a three-part one whose
  // table reaches only that one stays still.
  const auto two = glb(animated_setup_scene(source.source, FIRST_SETUP));
  ASSERT_EQ(two.json["animations"].size(), 1u);
  EXPECT_EQ(two.json["animations"][0]["name"], fmt::format("0x{:08X} (cycle 0x003D0003)", ANIMATION));
  expect_channels_match(two, 0, decoded_animation(ANIMATION), DEFAULT_KEY_FRAMES_PER_SECOND);
  // The shared-part setup's table reaches only an animation whose part count does not match, so
  // nothing is exported.
  EXPECT_FALSE(glb(animated_setup_scene(source.source, SHARED_PART_SETUP)).json.contains("animations"));
}

TEST_F(ExportGltf, OneAnimationPlaysOnASetupOfItsPartCount) {
  Source source;
  const auto doc = glb(animation_on_setup_scene(source.source, TURN_ANIMATION, ANIMATED_SETUP));
  ASSERT_EQ(doc.json["animations"].size(), 1u);
  EXPECT_EQ(doc.json["animations"][0]["name"], fmt::format("0x{:08X}", TURN_ANIMATION));
  expect_channels_match(doc, 0, decoded_animation(TURN_ANIMATION), DEFAULT_KEY_FRAMES_PER_SECOND);

  // Turns a success into the text "exported", so a HasSubstr mismatch prints something readable
  // instead of touching a missing error.
  const auto failure = [&](Result<GltfScene> scene) { return scene ? std::string("exported") : scene.error().to_string(); };
  EXPECT_THAT(failure(animation_on_setup_scene(source.source, ANIMATION, ANIMATED_SETUP)),
              HasSubstr(fmt::format("animation 0x{:08X} animates 2 parts; setup 0x{:08X} has 3", ANIMATION, ANIMATED_SETUP)));
  EXPECT_THAT(failure(animation_on_setup_scene(source.source, TURN_ANIMATION, 0x0200FFFF)), HasSubstr("0x0200FFFF"));
  // Zero, negative, NaN and infinite rates are all refused with the same message.
  for (float rate : {0.0f, -1.0f, NAN, INFINITY}) {
    EXPECT_THAT(failure(animated_setup_scene(source.source, ANIMATED_SETUP, {.key_frames_per_second = rate})),
                HasSubstr("key frames per second"));
  }
  // An animation exported on its own is refused until the options name a setup to play it on.
  auto files = export_resource(source.source, DatFileType::Animation, TURN_ANIMATION, "turn");
  ASSERT_FALSE(files.has_value());
  EXPECT_THAT(files.error().to_string(), HasSubstr("on a setup"));
  files = export_resource(source.source, DatFileType::Animation, TURN_ANIMATION, "turn",
                          {.animation = {.setup = ANIMATED_SETUP}});
  ASSERT_TRUE(files.has_value()) << files.error().to_string();
  EXPECT_EQ(files->front().name, "turn.glb");
}

TEST_F(ExportGltf, AnimationsThatCannotBeReadAreLeftOutWithAWarning) {
  // A damaged animation: the setup keeps the other one.
  TruncatingSource damaged(world(), {WALK_ANIMATION});
  std::vector<std::string> warnings;
  ExportSource source{damaged};
  source.warn = [&](const std::string& text) { warnings.push_back(text); };
  auto doc = glb(animated_setup_scene(source, ANIMATED_SETUP));
  ASSERT_EQ(doc.json["animations"].size(), 1u);
  EXPECT_EQ(doc.json["animations"][0]["name"], fmt::format("0x{:08X} (modifier 0x2000004A)", TURN_ANIMATION));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr(fmt::format("animation 0x{:08X}", WALK_ANIMATION)));

  // A damaged motion table: a still setup and a warning; an absent one: a still setup.
  TruncatingSource damaged_table(world(), {ANIMATED_MOTION_TABLE});
  warnings.clear();
  ExportSource table_source{damaged_table};
  // Shares the same callback, which appends to the warnings vector cleared above.
  table_source.warn = source.warn;
  doc = glb(animated_setup_scene(table_source, ANIMATED_SETUP));
  EXPECT_FALSE(doc.json.contains("animations"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr(fmt::format("motion table 0x{:08X}", ANIMATED_MOTION_TABLE)));
  Source absent({ANIMATED_MOTION_TABLE});
  // An absent motion table simply gives a still setup. Unlike a damaged one, it produces no
  // warning.
  EXPECT_FALSE(glb(animated_setup_scene(absent.source, ANIMATED_SETUP)).json.contains("animations"));
  EXPECT_THAT(absent.warnings, ::testing::IsEmpty());
}

TEST_F(ExportGltf, TheEncoderKeepsOnlyKeysAndChannelsGltfAllows) {
  GltfScene scene;
  scene.roots = {scene.add_node({.name = "a"})};
  const float s = std::sqrt(0.5f);
  // In the rotation channel, time 0.5 comes after 1 and NaN is not finite, so both keys go. That
  // leaves times {0, 1, 2}. The first key (0, 0, 2, 0) is normalised to (0, 0, 1, 0). In the
  // translation channel, time -1 goes, leaving two keys, and the NaN in (NaN, 2, 3) becomes 0.
  scene.animations.push_back(
      {.name = "repaired",
       .channels = {
           // Keys out of order, negative and non-finite times dropped; a
           // rotation far from unit length normalised, a non-finite value zeroed.
           {.node = 0, .path = GltfAnimationPath::Rotation, .times = {0, 1, 0.5f, NAN, 2},
            .values = {0, 0, 2, 0, 0, 0, s, s, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 1}},
           {.node = 0, .path = GltfAnimationPath::Translation, .times = {-1, 0, 1}, .values = {1, 1, 1, NAN, 2, 3, 4, 5, 6}},
           {.node = 0, .path = GltfAnimationPath::Rotation, .times = {0}, .values = {0, 0, 0, 1}},  // repeats a target
           {.node = 7, .path = GltfAnimationPath::Translation, .times = {0}, .values = {0, 0, 0}},  // no such node
       }});
  // An animation whose only channel has no keys is dropped entirely, so just one animation
  // survives.
  scene.animations.push_back({.name = "empty", .channels = {{.node = 0, .times = {}, .values = {}}}});
  const auto doc = glb(std::move(scene));
  ASSERT_EQ(doc.json["animations"].size(), 1u);
  const auto& animation = doc.json["animations"][0];
  // The repeated rotation target and the channel for missing node 7 are both dropped, leaving one
  // rotation channel and one translation channel in that order.
  ASSERT_EQ(animation["channels"].size(), 2u);
  const auto& rotation = animation["samplers"][0];
  EXPECT_EQ(doc.accessor<float>(rotation["input"]), (std::vector<float>{0, 1, 2}));
  EXPECT_EQ(doc.accessor<float>(rotation["output"]), (std::vector<float>{0, 0, 1, 0, 0, 0, s, s, 0, 0, 0, 1}));
  const auto& translation = animation["samplers"][1];
  EXPECT_EQ(doc.accessor<float>(translation["input"]), (std::vector<float>{0, 1}));
  EXPECT_EQ(doc.accessor<float>(translation["output"]), (std::vector<float>{0, 2, 3, 4, 5, 6}));
}

TEST_F(ExportGltf, InteriorCellCarriesItsShapeSurfacesAndStatics) {
  Source source;
  const auto doc = glb(env_cell_scene(source.source, FIRST_ENV_CELL));
  EXPECT_THAT(source.warnings, ::testing::IsEmpty());
  const auto& nodes = doc.json["nodes"];
  // The root's children are the cell node first, then its three static objects.
  ASSERT_EQ(nodes[0]["children"].size(), 4u);  // the cell and its three statics
  const auto& cell = nodes[nodes[0]["children"][0].get<std::size_t>()];
  EXPECT_EQ(cell["name"], fmt::format("cell 0x{:08X}", FIRST_ENV_CELL));
  EXPECT_EQ(cell["translation"], Json::array({96.0f, 96.0f, 60.0f}));
  const auto& room = doc.json["meshes"][cell["mesh"].get<std::size_t>()];
  std::set<std::string> room_materials;
  for (const auto& p : room["primitives"]) room_materials.insert(doc.json["materials"][p["material"].get<std::size_t>()]["name"]);
  EXPECT_EQ(room_materials, (std::set<std::string>{fmt::format("surface 0x{:08X}", FIRST_SURFACE),
                                                   fmt::format("surface 0x{:08X}", FIRST_SURFACE + 1)}));
  // The child counts of the three statics: a two-part setup, the three-part shared-part setup, and
  // a bare mesh, which has no children and carries its mesh itself.
  const std::vector<std::size_t> parts = {2, 3, 0};  // a setup, the shared-part setup, a mesh
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& stab = nodes[nodes[0]["children"][i + 1].get<std::size_t>()];
    EXPECT_EQ(stab.value("children", Json::array()).size(), parts[i]) << stab["name"];
    EXPECT_EQ(stab.contains("mesh"), parts[i] == 0) << stab["name"];
  }
  // Meshes used by several statics are written once, giving four meshes in total.
  EXPECT_EQ(doc.json["meshes"].size(), 4u);  // the room and FIRST_MESH, FIRST_MESH + 1, DECORATED_MESH once each

  // Hiding one static's setup drops just that static and warns. Hiding the environment fails the
  // whole cell, naming its id.
  Source without_setup({SHARED_PART_SETUP});
  const auto partial = glb(env_cell_scene(without_setup.source, FIRST_ENV_CELL));
  EXPECT_EQ(partial.json["nodes"][0]["children"].size(), 3u);
  ASSERT_EQ(without_setup.warnings.size(), 1u);
  EXPECT_THAT(without_setup.warnings[0], HasSubstr(fmt::format("static object 0x{:08X}", SHARED_PART_SETUP)));

  Source without_environment({ENVIRONMENT});
  auto failed = env_cell_scene(without_environment.source, FIRST_ENV_CELL);
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().to_string(), HasSubstr(fmt::format("0x{:08X}", ENVIRONMENT)));
}

// ---- Terrain ----------------------------------------------------------------------------

TEST_F(ExportGltf, TerrainIsColouredByTypeAndRoad) {
  Source source;
  // Factor 1 gives one vertex per control point, so the 9 × 9 grid yields 81 colours of three
  // floats each.
  const auto doc = glb(landblock_scene(source.source, CENTER_TERRAIN, {.factor = 1, .height_scale = 2.0f, .seed = 0}));
  const auto& attributes = doc.json["meshes"][0]["primitives"][0]["attributes"];
  const auto colours = doc.accessor<float>(attributes["COLOR_0"]);
  ASSERT_EQ(colours.size(), 81u * 3);
  const auto landblock = *CellLandblock::unpack(*world().get_file_by_key({EOR_CELL_NAMESPACE, CENTER_TERRAIN}));
  const auto linear = [](std::uint8_t c) {
    const float f = c / 255.0f;
    // The standard sRGB-to-linear curve. For example, c = 255 gives 1.0, and c = 10 gives f ≈
    // 0.0392, which is below 0.04045, so the result is ≈ 0.00304.
    return f <= 0.04045f ? f / 12.92f : std::pow((f + 0.055f) / 1.055f, 2.4f);
  };
  std::size_t roads = 0;
  for (std::size_t v = 0; v < 81; ++v) {  // factor 1: the vertices are the control points
    const auto word = landblock.terrain[v];
    // A vertex with a road gets ROAD_COLOUR. Any other vertex takes the colour of its terrain
    // type.
    const auto& srgb = terrain_road(word) != 0 ? ROAD_COLOUR : TERRAIN_TYPE_COLOURS[terrain_type(word)];
    roads += terrain_road(word) != 0;
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(colours[v * 3 + c], linear(srgb[c]), 1e-6f) << "vertex " << v;
  }
  EXPECT_EQ(roads, 9u);  // the sample world's road runs along x = 4
}

// ---- Files ------------------------------------------------------------------------------

TEST_F(ExportGltf, ExportResourceNamesItsFilesByKind) {
  Source source;
  struct Case {
    DatFileType kind;
    std::uint32_t id;
    GltfContainer container;
    std::vector<std::string> names;
  };
  // A .glb is a single file. The .gltf form adds one .bin and one numbered PNG per image. Terrain
  // has no images, so it gets only .gltf and .bin.
  const std::vector<Case> cases = {
      {DatFileType::Texture, FIRST_TEXTURE, GltfContainer::Glb, {"r.png"}},
      {DatFileType::Surface, SOLID_SURFACE, GltfContainer::Glb, {"r.png"}},
      {DatFileType::Audio, FIRST_WAVE, GltfContainer::Glb, {"r.wav"}},
      {DatFileType::Setup, SHARED_PART_SETUP, GltfContainer::Glb, {"r.glb"}},
      {DatFileType::Setup, SHARED_PART_SETUP, GltfContainer::Gltf, {"r.gltf", "r.bin", "r_0.png", "r_1.png", "r_2.png"}},
      {DatFileType::Landblock, CENTER_TERRAIN, GltfContainer::Gltf, {"r.gltf", "r.bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("0x{:08X}", c.id));
    auto files = export_resource(source.source, c.kind, c.id, "r", {.container = c.container});
    ASSERT_TRUE(files.has_value()) << files.error().to_string();
    std::vector<std::string> names;
    for (const auto& f : *files) names.push_back(f.name);
    EXPECT_EQ(names, c.names);
  }
  // The .gltf form refers to its files by relative URI and carries the same images as the .glb.
  auto gltf = *export_resource(source.source, DatFileType::Model, DECORATED_MESH, "a b", {.container = GltfContainer::Gltf});
  const auto json = Json::parse(gltf[0].bytes);
  // The stem "a b" becomes the URI "a%20b", with its space percent-encoded.
  EXPECT_EQ(json["buffers"][0]["uri"], "a%20b.bin");
  EXPECT_EQ(json["images"][2]["uri"], "a%20b_2.png");
  const auto doc = glb(gfx_obj_scene(source.source, DECORATED_MESH));
  // Files are ordered .gltf, .bin, then PNGs, so index 4 is the third image, which must match the
  // .glb's image for material 2.
  EXPECT_EQ(decode_png(gltf[4].bytes), doc.material_image(2));

  auto palette = export_resource(source.source, DatFileType::Palette, PALETTE, "r");
  ASSERT_FALSE(palette.has_value());
  EXPECT_THAT(palette.error().to_string(), HasSubstr("cannot export a Palette"));
}

// Which options a kind takes is the library's rule: front ends word its
// refusals for their own options, export_resource gives its own texts, and
// neither reads anything first.
TEST_F(ExportGltf, OptionsAKindDoesNotTakeAreRefusedBeforeAnyRead) {
  using enum ExportRefusal;
  // Covers each kind of option: none at all, a setup for animations, a normal map, and a palette
  // surface.
  const ExportOptions none{};
  const ExportOptions on_setup{.animation = {.setup = ANIMATED_SETUP}};
  const ExportOptions normal_map{.image = {.map = ImageMap::Normal}};
  const ExportOptions palette{.image = {.palette_surface = FIRST_SURFACE}};
  struct Case {
    std::optional<DatFileType> kind;
    const ExportOptions& options;
    std::optional<ExportRefusal> refusal;
    std::string_view text;  ///< export_resource's
  };
  const Case cases[] = {
      {DatFileType::Texture, palette, std::nullopt, ""},
      {DatFileType::Surface, normal_map, std::nullopt, ""},
      {DatFileType::Animation, on_setup, std::nullopt, ""},
      {DatFileType::Setup, none, std::nullopt, ""},
      {DatFileType::Setup, on_setup, SetupNotApplicable, "a setup applies to animations only"},
      {DatFileType::Palette, on_setup, SetupNotApplicable, "a setup applies to animations only"},
      {DatFileType::Animation, none, SetupNeeded, "an animation is exported on a setup: name one (0x02...)"},
      {DatFileType::Palette, none, NotExportable, "cannot export a Palette"},
      {std::nullopt, none, NotExportable, ""},
      {DatFileType::Model, normal_map, ImageOptionsNotApplicable,
       "palette and map options apply to textures and surfaces, not to a Model"},
      {DatFileType::Landblock, palette, ImageOptionsNotApplicable,
       "palette and map options apply to textures and surfaces, not to a Landblock"},
      {DatFileType::Audio, palette, ImageOptionsNotApplicable,
       "palette and map options apply to textures and surfaces, not to an Audio"},
      {DatFileType::Environment, none, NotExportable, "cannot export an Environment"},
      {DatFileType::Surface, palette, PaletteSurfaceOnSurface, "a palette surface applies to textures only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind ? to_string(*c.kind) : "no kind");
    EXPECT_EQ(export_refusal(c.kind, c.options), c.refusal);
    // Only cases with a kind and a refusal also go through export_resource. A case with no refusal
    // would export for real, and with no kind there is nothing to call.
    if (!c.kind || !c.refusal) continue;
    Source source;
    int reads = 0;
    // cancelled is consulted as resources are read, so a count of zero proves the refusal came
    // before any read.
    source.source.cancelled = [&reads] { return ++reads, false; };
    const auto files = export_resource(source.source, *c.kind, 0x01000001, "r", c.options);
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error().text(), c.text);
    EXPECT_EQ(reads, 0);
  }
}

// An export whose result is no longer wanted stops at the next resource it
// reads, and fails rather than finishing a scene around the reads it lost.
TEST_F(ExportGltf, ACancelledExportStopsAtTheNextResource) {
  const std::pair<DatFileType, std::uint32_t> cases[] = {
      {DatFileType::Setup, SHARED_PART_SETUP}, {DatFileType::Model, DECORATED_MESH}, {DatFileType::Landblock, CENTER_TERRAIN}};
  for (const auto& [kind, id] : cases) {
    SCOPED_TRACE(fmt::format("0x{:08X}", id));
    Source whole;
    int reads = 0;
    whole.source.cancelled = [&reads] { return ++reads, false; };
    // The uncancelled export must succeed and ask at least twice, so cancelling after the first
    // ask falls in the middle of the export.
    ASSERT_TRUE(export_resource(whole.source, kind, id, "r").has_value());
    ASSERT_GE(reads, 2);
    // Cancelled once the first read is done.
    Source cut;
    int asked = 0;
    // The first ask returns false and every later one true, so the first read goes ahead and the
    // export then fails with EXPORT_CANCELLED.
    cut.source.cancelled = [&asked] { return ++asked > 1; };
    auto files = export_resource(cut.source, kind, id, "r");
    ASSERT_FALSE(files.has_value());
    EXPECT_THAT(files.error().to_string(), HasSubstr(std::string(EXPORT_CANCELLED)));
  }
}

TEST_F(ExportGltf, IndependentReadersAcceptEveryExportAndCountWhatItHolds) {
  // The process id keeps parallel runs from sharing a scratch directory.
  const auto dir = fs::temp_directory_path() / fmt::format("export_gltf_test_{}", ::getpid());
  fs::create_directories(dir);
  std::string why;
  const auto prefix = node_prefix(dir, why);
  // Without node or its tools, the scratch directory is removed and the test is skipped with the
  // reason.
  if (prefix.empty()) {
    fs::remove_all(dir);
    GTEST_SKIP() << why;
  }
  Source source;
  struct Item {
    std::string stem;
    DatFileType kind;
    std::uint32_t id;
    AnimationOptions animation{};
  };
  std::vector<Item> items = {{"animated", DatFileType::Setup, ANIMATED_SETUP},
                             {"turn", DatFileType::Animation, TURN_ANIMATION, {.setup = ANIMATED_SETUP}},
                             {"mesh", DatFileType::Model, DECORATED_MESH},
                             {"setup", DatFileType::Setup, SHARED_PART_SETUP},
                             {"cell", DatFileType::EnvCell, FIRST_ENV_CELL},
                             {"terrain", DatFileType::Landblock, CENTER_TERRAIN}};
  for (std::uint32_t i = 0; i < MESH_COUNT; ++i) items.push_back({fmt::format("mesh{}", i), DatFileType::Model, FIRST_MESH + i});
  for (std::uint32_t i = 0; i < SETUP_COUNT; ++i) items.push_back({fmt::format("setup{}", i), DatFileType::Setup, FIRST_SETUP + i});
  std::vector<fs::path> documents;
  // Every item is exported as both .glb and .gltf. All its files are written out, and the main
  // document (always the first file) is queued for the validator.
  for (const auto& item : items) {
    for (auto container : {GltfContainer::Glb, GltfContainer::Gltf}) {
      auto files = export_resource(source.source, item.kind, item.id, item.stem,
                                   {.container = container, .animation = item.animation});
      ASSERT_TRUE(files.has_value()) << item.stem << ": " << files.error().to_string();
      for (const auto& f : *files) std::ofstream(dir / f.name, std::ios::binary).write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
      documents.push_back(dir / files->front().name);
    }
  }
  // A scene with every fault the encoder repairs: a node with two parents,
  // a cycle, references out of range, non-finite numbers, bad indices.
  GltfScene hostile;
  // The mesh has a NaN position, index 9 past three vertices, material 7 that does not exist, and
  // a second primitive with indices but no material.
  hostile.meshes.push_back({.name = "m", .positions = {0, 0, 0, 1, 0, 0, NAN, 1, 0}, .normals = {0, 0, 0, 0, 0, 1, 0, 0, 1},
                            .uvs = {0, 0}, .colors = {2, -1, NAN, 0, 0, 0, 1, 1, 1},
                            .primitives = {{{0, 1, 2, 0, 1, 9}, 7}, {{5, 6, 7}, std::nullopt}}});
  hostile.materials.push_back({.name = "x", .base_color = {NAN, 2, 0, 1}, .image = 3});
  // Node a lists child 1 twice, itself, and a missing node 42. Node b has a zero rotation, names
  // mesh 5, and points back to a, forming a cycle. Root 99 does not exist.
  hostile.nodes = {{.name = "a", .mesh = 0, .children = {1, 1, 0, 42}}, {.name = "b", .mesh = 5, .rotation = {0, 0, 0, 0}, .children = {0}}};
  hostile.roots = {0, 1, 99};
  hostile.animations.push_back(
      {.name = "hostile",
       .channels = {{.node = 0, .path = GltfAnimationPath::Rotation, .times = {0, 0, NAN, 1, 0.5f},
                     .values = {0, 0, 0, 0, 1, 2, 3, 4, NAN, 1, 0, 0, INFINITY, 0, 0, 1, 0, 0, 0, 1}},
                    {.node = 1, .path = GltfAnimationPath::Translation, .times = {-1, 2}, .values = {NAN, 0, 0, 1}},
                    {.node = 42, .path = GltfAnimationPath::Translation, .times = {0}, .values = {0, 0, 0}}}});
  auto hostile_bytes = encode_glb(hostile);
  ASSERT_TRUE(hostile_bytes.has_value());
  std::ofstream(dir / "hostile.glb", std::ios::binary).write(reinterpret_cast<const char*>(hostile_bytes->data()), static_cast<std::streamsize>(hostile_bytes->size()));
  documents.push_back(dir / "hostile.glb");

  std::string command = fmt::format("node {} {}", quote(QUORVANE_SOURCE_DIR "/scripts/gltf-validate.cjs"), quote(prefix));
  for (const auto& d : documents) command += " " + quote(d.string());
  const auto validated = shell(command, dir);
  // The validator checks every queued document, the hostile one included, and must exit 0 for all
  // of them.
  EXPECT_EQ(validated.status, 0) << validated.out;

  // Meshes, materials, textures and nodes (the z-up node included) of each
  // document, then animations, channels and samplers.
  const std::map<std::string, std::array<int, 7>> expected = {
      {"mesh", {1, 3, 3, 2, 0, 0, 0}},       {"setup", {2, 4, 3, 4, 0, 0, 0}},    {"cell", {4, 6, 5, 10, 0, 0, 0}},
      {"terrain", {1, 0, 0, 2, 0, 0, 0}},    {"animated", {2, 4, 4, 5, 2, 14, 14}}, {"turn", {2, 4, 4, 5, 1, 6, 6}},
      {"setup0", {2, 4, 4, 4, 1, 6, 6}}};
  // Each stem's .glb and .gltf are both passed in, so the counts script prints one JSON line per
  // file.
  command = fmt::format("node {} {}", quote(QUORVANE_SOURCE_DIR "/scripts/gltf-counts.cjs"), quote(prefix));
  for (const auto& [stem, counts] : expected) command += fmt::format(" {} {}", quote((dir / (stem + ".glb")).string()), quote((dir / (stem + ".gltf")).string()));
  const auto counted = shell(command, dir);
  ASSERT_EQ(counted.status, 0) << counted.out;
  std::istringstream lines(counted.out);
  std::string line;
  std::size_t seen = 0;
  while (std::getline(lines, line)) {
    const auto counts = Json::parse(line);
    // Both containers share a stem, so each output line is matched against the same expected
    // counts.
    const auto stem = fs::path(counts["file"].get<std::string>()).stem().string();
    SCOPED_TRACE(counts["file"].get<std::string>());
    const auto& want = expected.at(stem);
    EXPECT_EQ(counts["meshes"], want[0]);
    EXPECT_EQ(counts["materials"], want[1]);
    EXPECT_EQ(counts["textures"], want[2]);
    EXPECT_EQ(counts["nodes"], want[3]);
    EXPECT_EQ(counts["animations"], want[4]);
    EXPECT_EQ(counts["channels"], want[5]);
    EXPECT_EQ(counts["samplers"], want[6]);
    ++seen;
  }
  // Two lines per stem, one .glb and one .gltf, must have been seen.
  EXPECT_EQ(seen, 2 * expected.size());
  fs::remove_all(dir);
}

}  // namespace
