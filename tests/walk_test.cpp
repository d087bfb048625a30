/*
 * Tests dependency walking. collect_model_dependencies starts from one resource key, fetches and
 * decodes it through a ResourceSource or a plain callback, and follows the ids it refers to until
 * nothing new is reached. read_gfx_obj_surfaces pulls only the surface id list out of mesh bytes.
 * MemorySource keeps files in a map keyed by namespace and id and logs every fetch, so tests can
 * check that each key is fetched once and in a repeatable order. add_model builds a small portal
 * graph containing a duplicate part, a cycle and a missing surface.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/dat/walk.hpp"
#include "quorvane/testing/geometry.hpp"
#include "quorvane/testing/media.hpp"

using namespace quorvane;
using namespace quorvane::testing;
using Kind = SurfacePixelFormat::Kind;

namespace {

// A ResourceSource over in-memory resources that records each fetch.
class MemorySource : public ResourceSource {
 public:
  // Adding the same namespace and id again replaces the earlier bytes.
  void add(std::string_view ns, std::uint32_t id, Bytes bytes) { files_[{std::string(ns), id}] = std::move(bytes); }
  Result<Bytes> get_file_by_key(const ResourceKey& key) const override {
    // The fetch is logged before the lookup, so keys that are not found also appear in fetched.
    fetched.emplace_back(std::string(key.ns), key.file_id);
    auto it = files_.find({std::string(key.ns), key.file_id});
    if (it == files_.end()) return std::unexpected(DatError::not_found(key.file_id));
    return it->second;
  }
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const override {
    auto it = files_.find({std::string(key.ns), key.file_id});
    if (it == files_.end()) return std::nullopt;
    // The size is the stored byte count.
    return ResourceMetadata{key.file_id, static_cast<std::uint32_t>(it->second.size()), false};
  }
  bool has_namespace(std::string_view ns) const override {
    // Linear scan over all files: true as soon as any key uses the namespace.
    for (const auto& [key, bytes] : files_)
      if (key.first == ns) return true;
    return false;
  }
  // Mutable because the const get_file_by_key appends to it.
  mutable std::vector<std::pair<std::string, std::uint32_t>> fetched;

 private:
  std::map<std::pair<std::string, std::uint32_t>, Bytes> files_;
};

constexpr std::string_view PORTAL = EOR_PORTAL_NAMESPACE;

// Only id and surfaces are set, which is all the walk follows from a mesh.
Bytes mesh(std::uint32_t id, std::vector<std::uint32_t> surfaces) {
  GfxObj obj;
  obj.id = id;
  obj.surfaces = std::move(surfaces);
  return build_gfx_obj(obj);
}

// A small portal: setup -> two meshes (one listed twice, and the setup
// itself as a part, a cycle) -> surfaces -> surface texture -> textures ->
// palettes; one surface is missing.
void add_model(MemorySource& source) {
  SetupModel setup;
  setup.id = 0x02000001;
  // 0x01000002 appears twice, and the setup lists itself as a part, so the walk must skip keys it
  // has already seen.
  setup.parts = {0x01000002, 0x01000001, 0x01000002, 0x02000001};
  source.add(PORTAL, 0x02000001, build_setup_model(setup));
  source.add(PORTAL, 0x01000001, mesh(0x01000001, {0x08000001, 0x08000002}));
  source.add(PORTAL, 0x01000002, mesh(0x01000002, {0x08000002, 0x08000003}));
  // The image surface refers to surface texture 0x05000001 and palette 0x04000009. The solid
  // surface refers to nothing. 0x08000003 is listed by mesh 0x01000002 but is never added.
  source.add(PORTAL, 0x08000001, build_surface({Surface::Base1Image, TextureRefs{0x05000001, 0x04000009}, std::nullopt, 0, 0, 0}));
  source.add(PORTAL, 0x08000002, build_surface({Surface::Base1Solid, std::nullopt, 0xFF00FF00, 0, 0, 0}));
  source.add(PORTAL, 0x05000001, build_surface_texture({0x05000001, 0, 0, {0x06000001, 0x06000002}}));
  // The P8 texture names palette 0x04000001 in its header, so that palette is reached only through
  // the texture. The A8 texture names none.
  source.add(PORTAL, 0x06000001, build_texture(texture_of(Kind::P8, 1, 1, {0}, 0x04000001)));
  source.add(PORTAL, 0x06000002, build_texture(texture_of(Kind::A8, 1, 1, {0})));
  source.add(PORTAL, 0x04000001, build_palette({0x04000001, {0xFFFFFFFF}}));
  source.add(PORTAL, 0x04000009, build_palette({0x04000009, {0xFF000000}}));
}

ResourceKeySet portal_keys(std::initializer_list<std::uint32_t> ids) {
  ResourceKeySet out;
  for (std::uint32_t id : ids) out.emplace(std::string(PORTAL), id);
  return out;
}

// Includes the missing 0x08000003, since a key whose fetch fails is still collected.
const std::initializer_list<std::uint32_t> MODEL_KEYS = {0x02000001, 0x01000001, 0x01000002, 0x08000001,
                                                         0x08000002, 0x08000003, 0x05000001, 0x04000009,
                                                         0x06000001, 0x06000002, 0x04000001};

}  // namespace

TEST(Walk, GfxObjSurfaceReader) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::vector<std::uint32_t>> want;
  };
  // After 8 skipped bytes, a count byte below 0x80 is the count itself, and each id is a
  // little-endian u32 (BB BB 00 05 is 0x0500BBBB). With the top bit set, the low seven bits become
  // the high byte of a two-byte count: 0x80,0x01 gives 1 and 0x81,0x00 gives 256. Too few bytes
  // for the count or the ids gives nullopt, and bytes after the ids are ignored.
  const Case cases[] = {
      {"two ids", {0x34, 0x12, 0x00, 0x01, 0, 0, 0, 0, 2, 0xBB, 0xBB, 0x00, 0x05, 0xCC, 0xCC, 0x00, 0x05},
       std::vector<std::uint32_t>{0x0500BBBB, 0x0500CCCC}},
      {"one id short", {0, 0, 0, 0, 0, 0, 0, 0, 2, 0xAA, 0xAA, 0x00, 0x05}, std::nullopt},
      {"eight bytes", Bytes(8, 0), std::nullopt},
      {"count 0", Bytes(9, 0), std::vector<std::uint32_t>{}},
      {"count 0, trailing bytes ignored", {0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 7}, std::vector<std::uint32_t>{}},
      {"2-byte form cut", {0, 0, 0, 0, 0, 0, 0, 0, 0x80}, std::nullopt},
      {"2-byte form", {0, 0, 0, 0, 0, 0, 0, 0, 0x80, 1, 9, 0, 0, 8}, std::vector<std::uint32_t>{0x08000009}},
      {"2-byte form, count 256 missing", {0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0x00, 1, 2, 3, 4}, std::nullopt},
      {"4-byte form cut", {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 1}, std::nullopt},
      {"4-byte form", {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 1, 0, 1, 0, 0, 8}, std::vector<std::uint32_t>{0x08000001}},
      {"4-byte form, huge count", {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_gfx_obj_surfaces(c.bytes), c.want) << c.name;
  // The same ids the full decoder sees.
  EXPECT_EQ(read_gfx_obj_surfaces(mesh(0x01000001, {0x08000001, 0x08000002})),
            (std::vector<std::uint32_t>{0x08000001, 0x08000002}));
}

TEST(Walk, CollectsEveryReachableKeyOnce) {
  MemorySource source;
  add_model(source);
  const ResourceKeySet keys = collect_model_dependencies(source, PORTAL, 0x02000001);
  EXPECT_EQ(keys, portal_keys(MODEL_KEYS));
  // Each key fetched once, pending keys in ascending order.
  EXPECT_EQ(source.fetched.size(), keys.size());
  const std::vector<std::pair<std::string, std::uint32_t>> first_three = {
      {std::string(PORTAL), 0x02000001}, {std::string(PORTAL), 0x01000001}, {std::string(PORTAL), 0x01000002}};
  EXPECT_EQ(std::vector(source.fetched.begin(), source.fetched.begin() + 3), first_three);

  // The same walk twice gives the same fetch order.
  const auto order = source.fetched;
  source.fetched.clear();
  collect_model_dependencies(source, PORTAL, 0x02000001);
  EXPECT_EQ(source.fetched, order);

  // Starting lower in the chain collects only what is below.
  EXPECT_EQ(collect_model_dependencies(source, PORTAL, 0x08000001),
            portal_keys({0x08000001, 0x05000001, 0x04000009, 0x06000001, 0x06000002, 0x04000001}));
}

TEST(Walk, CellsReferToPortalResources) {
  MemorySource source;
  add_model(source);
  EnvCell cell;
  // A cell in the cell namespace adds its environment and its static object's setup to the portal
  // keys. The expected set shows environment id 0x0042 collected as portal key 0x0D000042.
  cell.id = cell.cell_id = 0xA9B40100;
  cell.flags = EnvCell::HAS_STATIC_OBJS;
  cell.environment_id = 0x0042;
  cell.surfaces = {0x0002};
  cell.static_objects = {Stab{0x02000001, {}}};
  source.add(EOR_CELL_NAMESPACE, 0xA9B40100, build_env_cell(cell));
  Environment env;
  env.id = 0x0D000042;
  source.add(PORTAL, 0x0D000042, build_environment(env));

  ResourceKeySet want = portal_keys(MODEL_KEYS);
  want.emplace(std::string(PORTAL), 0x0D000042);
  want.emplace(std::string(EOR_CELL_NAMESPACE), 0xA9B40100);
  EXPECT_EQ(collect_model_dependencies(source, EOR_CELL_NAMESPACE, 0xA9B40100), want);
}

TEST(Walk, FailuresEndTheWalkSilently) {
  // The callback form fails every fetch, yet the start key is still returned.
  const ResourceKeySet keys = collect_model_dependencies(
      [](std::string_view, std::uint32_t) -> Result<Bytes> { return std::unexpected(DatError::other("empty")); },
      PORTAL, 0x01000827);
  EXPECT_EQ(keys, portal_keys({0x01000827}));

  // Undecodable bytes are kept but not followed.
  MemorySource source;
  source.add(PORTAL, 0x02000005, Bytes{1, 2, 3});
  // Neither byte string decodes, so each is collected as the start key and nothing below it is
  // followed.
  source.add(PORTAL, 0x08000005, Bytes{2, 0, 0, 0, 1});
  EXPECT_EQ(collect_model_dependencies(source, PORTAL, 0x02000005), portal_keys({0x02000005}));
  EXPECT_EQ(collect_model_dependencies(source, PORTAL, 0x08000005), portal_keys({0x08000005}));
}
