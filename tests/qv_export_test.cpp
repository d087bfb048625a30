// qv export end to end: a small portal and cell database built with the test
// kit, every export kind run through the qv binary, and the outputs read back
// with independent readers (libpng, python's wave module, the Khronos glTF
// validator and a small GLB reader here).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include "quorvane/dat/file_type/file_type.hpp"
#include "quorvane/dat/file_type/gfx_obj.hpp"
#include "quorvane/dat/file_type/setup_model.hpp"
#include "quorvane/dat/file_type/surface.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/dat/file_type/wave.hpp"
#include "quorvane/dat/landblock.hpp"
#include "quorvane/dat/normal_gen.hpp"
#include "quorvane/testing/dat_writer.hpp"
#include "quorvane/testing/geometry.hpp"
#include "quorvane/testing/media.hpp"
#include "quorvane/testing/world.hpp"

#include "file_helpers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::testing;
using Json = nlohmann::json;
using ::testing::HasSubstr;
using Kind = SurfacePixelFormat::Kind;

// ---- Running things ---------------------------------------------------------

struct CommandResult {
  // Stays -1 when the shell did not exit normally, for example when it was killed by a signal.
  int status = -1;
  std::string out, err;
};

using quorvane::test_support::quote;
using quorvane::test_support::read_bytes;
using quorvane::test_support::read_text;

// Runs command through std::system and redirects its output into run.out and run.err in scratch,
// then reads both files back. Each call overwrites those files, so calls sharing a scratch
// directory must not run at the same time.
CommandResult shell(const std::string& command, const fs::path& scratch) {
  const auto out = scratch / "run.out", err = scratch / "run.err";
  const auto full = command + " >" + quote(out.string()) + " 2>" + quote(err.string());
  CommandResult run;
  const int raw = std::system(full.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_text(out);
  run.err = read_text(err);
  return run;
}

bool have_program(const char* name) {
  // command -v exits with 0 only when the shell finds the program.
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", name).c_str()) == 0;
}

// ---- Fixture world ------------------------------------------------------------

constexpr std::uint32_t PALETTE_A = 0x04000001, PALETTE_B = 0x04000002;
constexpr std::uint32_t TEX_ARGB = 0x06000001, TEX_P8 = 0x06000002, TEX_DXT1 = 0x06000003;
constexpr std::uint32_t TEX_DAMAGED = 0x06000009, TEX_BAD_PALETTE = 0x0600000A, TEX_EMPTY = 0x0600000B;
constexpr std::uint32_t SURFACE_TEXTURE = 0x05000001;
constexpr std::uint32_t SURFACE_IMAGE = 0x08000001, SURFACE_SOLID = 0x08000003;
constexpr std::uint32_t WAVE = 0x0A000001;
constexpr std::uint32_t MESH = 0x01000001, MESH_PRUNED = 0x01000002;
constexpr std::uint32_t SETUP = 0x02000001, SETUP_MISSING_PART = 0x02000002;
constexpr std::uint32_t LANDBLOCK = 0x1010FFFF, EAST = 0x1110FFFF, LANDBLOCK_DAMAGED = 0x2020FFFF;

Palette palette(std::uint32_t id, std::uint32_t tint) {
  Palette p{id, {}};
  // Four opaque colours, each tint times 1 to 4. For example, a tint of 0x000020 gives low bytes
  // 0x20, 0x40, 0x60 and 0x80, with FF in the top byte.
  for (std::uint32_t i = 0; i < 4; ++i) p.colors.push_back(0xFF000000u | (tint * (i + 1)));
  return p;
}

SWVertex vertex(float x, float y, float z, Vector3 normal, std::vector<Vec2Duv> uvs) {
  // num_uvs is taken from the list's length, so the fixture vertices are always consistent.
  return SWVertex{static_cast<std::uint16_t>(uvs.size()), {x, y, z}, normal, std::move(uvs)};
}

Polygon polygon(std::vector<std::int16_t> ids, std::int16_t surface, std::vector<std::uint8_t> uv_indices) {
  Polygon p;
  p.num_vertices = static_cast<std::uint8_t>(ids.size());
  // A polygon with no UV indices is flagged NO_POS_UVS, so its pos_uv_indices may stay empty.
  p.flags = uv_indices.empty() ? Polygon::NO_POS_UVS : 0;
  p.pos_surface = surface;
  p.vertex_ids = std::move(ids);
  p.pos_uv_indices = std::move(uv_indices);
  return p;
}

/// A quad on surface 0, a triangle on surface 1 with a vertex whose normal
/// is zero and no UVs, a polygon naming an absent and a negative vertex,
/// and a triangle whose surface index is past the surface list.
GfxObj fixture_mesh() {
  GfxObj obj;
  obj.id = MESH;
  obj.surfaces = {SURFACE_IMAGE, SURFACE_SOLID};
  auto& v = obj.vertex_array.vertices;
  // Vertex 0's normal has length 2. The mesh test expects it to read back with z equal to 1.
  v[0] = vertex(0, 0, 0, {0, 0, 2}, {{0, 0}});
  v[1] = vertex(1, 0, 0, {0, 0, 1}, {{1, 0}});
  v[2] = vertex(1, 1, 0, {0, 0, 1}, {{1, 1}, {0.5f, 0.5f}});
  v[3] = vertex(0, 1, 0, {0, 0, 1}, {{0, 1}});
  // Key 7 leaves keys 4 to 6 unused in the vertex map.
  v[7] = vertex(0, 0, 3, {0, 0, 0}, {});
  obj.polygons[0] = polygon({0, 1, 2, 3}, 0, {0, 0, 1, 0});
  obj.polygons[1] = polygon({0, 1, 7}, 1, {});
  // Id 42 names no vertex and -1 is negative. Only 0, 1 and 3 remain, which make one triangle.
  obj.polygons[2] = polygon({0, 42, -1, 1, 3}, 0, {});
  // Surface index 9 lies past the two surfaces, so this triangle's primitive gets no material.
  obj.polygons[3] = polygon({1, 2, 7}, 9, {});
  obj.drawing_bsp = BspTree{{BspLeaf{}}};
  return obj;
}

/// Physics polygons only, as a stripped archive keeps them.
GfxObj fixture_pruned_mesh() {
  GfxObj obj;
  obj.id = MESH_PRUNED;
  obj.vertex_array.vertices[0] = vertex(0, 0, 0, {}, {});
  obj.vertex_array.vertices[1] = vertex(2, 0, 0, {}, {});
  obj.vertex_array.vertices[2] = vertex(0, 2, 0, {}, {});
  obj.physics_polygons[5] = polygon({0, 1, 2}, 0, {});
  obj.physics_bsp = BspTree{{BspLeaf{}}};
  return obj;
}

SetupModel fixture_setup(std::uint32_t id, std::vector<std::uint32_t> parts) {
  SetupModel setup;
  setup.id = id;
  setup.parts = std::move(parts);
  AnimationFrame pose;
  // Part i is placed at x = 5i, so part 1 sits at (5, 1, 2).
  for (std::size_t i = 0; i < setup.parts.size(); ++i) {
    // The second part's rotation is stored unnormalised (twice a unit quaternion).
    pose.frames.push_back(Frame{{static_cast<float>(i) * 5.0f, 1.0f, 2.0f}, i == 1 ? Quaternion{0, 0, 0, 2} : Quaternion{}});
  }
  setup.placement_frames[0] = pose;
  // Another pose with a lower key: the default (key 0) must win.
  AnimationFrame other = pose;
  for (auto& frame : other.frames) frame.origin.z = 99.0f;
  setup.placement_frames[-3] = other;
  return setup;
}

// Heights run base + 3x + y at index x*9 + y. For example, base 10 at x = 8, y = 8 gives 42.
CellLandblock fixture_landblock(std::uint32_t id, std::uint8_t base) {
  CellLandblock lb;
  lb.id = id;
  for (std::size_t x = 0; x < 9; ++x) {
    for (std::size_t y = 0; y < 9; ++y) {
      lb.height[x * 9 + y] = static_cast<std::uint8_t>(base + x * 3 + y);
      lb.terrain[x * 9 + y] = static_cast<std::uint16_t>(((x + y) % 32) << 2);
    }
  }
  return lb;
}

std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

struct World {
  fs::path dir;
  fs::path portal, cell, lone_cell;
  std::map<std::uint32_t, Texture> textures;
  std::map<std::uint32_t, Palette> palettes;
  Wave wave;
};

class QvExport : public ::testing::Test {
 protected:
  // Builds the databases once for the whole suite. When QV_EXE is empty, world_ is left empty and
  // SetUp skips every test.
  static void SetUpTestSuite() {
    world_ = new World;
    if (std::string(QV_EXE).empty()) return;
    auto& w = *world_;
    // The process id in the name keeps runs that happen at the same time from sharing a directory.
    w.dir = fs::temp_directory_path() / fmt::format("qv_export_test_{}", ::getpid());
    fs::create_directories(w.dir);
    // The fixed seed makes the random texture and wave bytes the same on every run.
    std::mt19937 rng(7);

    DatWriter portal(512, DatFlavour::Portal);
    w.palettes[PALETTE_A] = palette(PALETTE_A, 0x000020);
    w.palettes[PALETTE_B] = palette(PALETTE_B, 0x200000);
    for (const auto& [id, p] : w.palettes) portal.add(id, build_palette(p));
    w.textures[TEX_ARGB] = texture_of(Kind::A8R8G8B8, 5, 3, random_bytes(rng, 5 * 3 * 4));
    w.textures[TEX_P8] = texture_of(Kind::P8, 4, 2, {0, 1, 2, 3, 3, 2, 1, 0}, PALETTE_A);
    w.textures[TEX_DXT1] = texture_of(Kind::Dxt1, 8, 8, random_bytes(rng, source_size(Kind::Dxt1, 8, 8)));
    // This texture names a palette that is never added to the database.
    w.textures[TEX_BAD_PALETTE] = texture_of(Kind::P8, 2, 1, {0, 1}, 0x04000077);
    // A width of 0 gives a texture with no pixels.
    w.textures[TEX_EMPTY] = texture_of(Kind::R8G8B8, 0, 4, {});
    for (auto& [id, t] : w.textures) {
      t.id = id;
      // Only the DXT1 texture is stored compressed in the database.
      portal.add(id, build_texture(t), /*compress=*/id == TEX_DXT1);
    }
    auto damaged = build_texture(w.textures[TEX_ARGB]);
    // Truncated to 30 bytes, the texture's record cannot be read whole.
    damaged.resize(30);
    portal.add(TEX_DAMAGED, damaged);
    portal.add(SURFACE_TEXTURE, build_surface_texture(SurfaceTexture{SURFACE_TEXTURE, 0, 0, {TEX_P8}}));
    Surface image_surface;
    image_surface.surface_type = Surface::Base1Image;
    image_surface.texture_refs = TextureRefs{SURFACE_TEXTURE, PALETTE_B};
    portal.add(SURFACE_IMAGE, build_surface(image_surface));
    Surface solid;
    solid.surface_type = Surface::Base1Solid;
    solid.color_value = 0x80FF4010;
    portal.add(SURFACE_SOLID, build_surface(solid));
    w.wave.id = WAVE;
    w.wave.header = {1, 0, 1, 0, 0x22, 0x56, 0, 0, 0x44, 0xAC, 0, 0, 2, 0, 16, 0, 0, 0};  // PCM mono 22050 Hz 16 bit
    w.wave.data = random_bytes(rng, 64);
    w.wave.header_size = static_cast<std::int32_t>(w.wave.header.size());
    w.wave.data_size = static_cast<std::int32_t>(w.wave.data.size());
    portal.add(WAVE, build_wave(w.wave));
    portal.add(MESH, build_gfx_obj(fixture_mesh()));
    portal.add(MESH_PRUNED, build_gfx_obj(fixture_pruned_mesh()));
    portal.add(SETUP, build_setup_model(fixture_setup(SETUP, {MESH, MESH, MESH_PRUNED})));
    portal.add(SETUP_MISSING_PART, build_setup_model(fixture_setup(SETUP_MISSING_PART, {MESH, 0x01000099})));
    w.portal = w.dir / "portal.dat";
    write_file(w.portal, portal.build().bytes);

    DatWriter cell(512, DatFlavour::Cell);
    cell.add(LANDBLOCK, build_cell_landblock(fixture_landblock(LANDBLOCK, 10)));
    auto short_landblock = build_cell_landblock(fixture_landblock(LANDBLOCK_DAMAGED, 0));
    // The landblock is truncated to 200 bytes, which the error case expects to fail in its height
    // data.
    short_landblock.resize(200);
    cell.add(LANDBLOCK_DAMAGED, short_landblock);
    // lone_cell.dat is built before EAST is added, so it lacks the neighbour that cell.dat holds.
    w.lone_cell = w.dir / "lone_cell.dat";
    write_file(w.lone_cell, cell.build().bytes);
    cell.add(EAST, build_cell_landblock(fixture_landblock(EAST, 120)));
    w.cell = w.dir / "cell.dat";
    write_file(w.cell, cell.build().bytes);
  }

  void SetUp() override {
    if (std::string(QV_EXE).empty()) GTEST_SKIP() << "qv is not built (QUORVANE_BUILD_TOOLS is off)";
  }

  static void TearDownTestSuite() {
    // Passing an error_code keeps removal failures from throwing during teardown.
    std::error_code ignored;
    fs::remove_all(world_->dir, ignored);
    delete world_;
  }

  // Every qv run uses the world directory as scratch for its captured output.
  static CommandResult qv(const std::string& args) { return shell(quote(QV_EXE) + " " + args, world_->dir); }

  /// Runs an export that must succeed; returns the output path.
  static fs::path exported(const std::string& args, const std::string& out_name) {
    // The run must exit with 0 and write nothing to stderr. The output path is returned even when
    // the run fails, so callers then fail while reading it.
    const auto out = world_->dir / out_name;
    auto run = qv("export " + args + " -o " + quote(out.string()));
    EXPECT_EQ(run.status, 0) << args << "\n" << run.err;
    EXPECT_EQ(run.err, "") << args;
    return out;
  }

  static std::string portal() { return quote(world_->portal.string()); }
  static std::string cell() { return quote(world_->cell.string()); }

  static World* world_;
};

World* QvExport::world_ = nullptr;

// ---- Readers ------------------------------------------------------------------

struct PngImage {
  std::uint32_t width = 0, height = 0, channels = 0;
  std::vector<std::uint8_t> pixels;
};

/// Reads a PNG in its stored colour type (grey, RGB or RGBA; 8-bit).
PngImage read_png(const fs::path& path) {
  png_image image;
  // The simplified libpng API needs a zeroed struct with version set before begin_read.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  PngImage out;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << path << ": " << image.message;
    return out;
  }
  out.channels = PNG_IMAGE_PIXEL_CHANNELS(image.format);
  // Asks libpng for the same number of channels as stored: 1 stays grey, 3 stays RGB, and anything
  // else, including grey with alpha, becomes RGBA.
  image.format = out.channels == 1 ? PNG_FORMAT_GRAY : out.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
  out.channels = PNG_IMAGE_PIXEL_CHANNELS(image.format);
  out.width = image.width;
  out.height = image.height;
  // PNG_IMAGE_SIZE gives the buffer size for the chosen format, and a row stride of 0 means
  // tightly packed rows.
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    ADD_FAILURE() << path << ": " << image.message;
  }
  return out;
}

/// The RGBA8 pixels of a fixture texture, with `palette` for palettized ones.
std::vector<std::uint8_t> expected_rgba(const Texture& texture, const Palette& palette) {
  // The lookup ignores the requested id and always gives the palette passed in, which lets a test
  // pick the palette it expects.
  auto rgba = texture.to_rgba8([&](std::uint32_t) -> std::expected<Palette, std::string> { return palette; });
  EXPECT_TRUE(rgba.has_value());
  return rgba ? *rgba : std::vector<std::uint8_t>{};
}

/// A .glb read back: its JSON and the floats or indices of an accessor.
struct Glb {
  Json json;
  std::vector<std::uint8_t> bin;

  template <class T>
  std::vector<T> accessor(std::size_t index) const {
    const auto& a = json["accessors"][index];
    const auto& view = json["bufferViews"][a["bufferView"].get<std::size_t>()];
    const std::string type = a["type"];
    // The last character of the type gives the component count, so VEC3 gives 3 and SCALAR gives
    // 1.
    const std::size_t components = type == "SCALAR" ? 1 : static_cast<std::size_t>(type.back() - '0');
    std::vector<T> out(a["count"].get<std::size_t>() * components);
    // Copies from the start of the buffer view, so the accessor's data must begin there and be
    // tightly packed.
    std::memcpy(out.data(), bin.data() + view["byteOffset"].get<std::size_t>(), out.size() * sizeof(T));
    return out;
  }
};

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is widened to uint32 before shifting, because shifting an int-promoted byte of
  // 128 or more left by 24 would overflow int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

Glb read_glb(const fs::path& path) {
  const auto bytes = read_bytes(path);
  Glb glb;
  EXPECT_GE(bytes.size(), 20u);
  if (bytes.size() < 20) return glb;
  // The GLB header holds a magic word, and at byte 8 a total length that must equal the file size.
  EXPECT_EQ(u32_at(bytes, 0), 0x46546C67u);
  EXPECT_EQ(u32_at(bytes, 8), bytes.size());
  const auto json_length = u32_at(bytes, 12);
  // The JSON chunk's length is at byte 12 and its text starts after the 20 bytes of file and chunk
  // headers.
  glb.json = Json::parse(bytes.begin() + 20, bytes.begin() + 20 + json_length);
  const std::size_t bin_at = 20 + json_length;
  // The binary chunk has its own 8-byte header and is present only when bytes remain after the
  // JSON.
  if (bin_at + 8 <= bytes.size()) glb.bin.assign(bytes.begin() + bin_at + 8, bytes.end());
  return glb;
}

/// Runs the Khronos validator over `files`; empty when it passes, else its report.
std::string validate_gltf(const std::vector<fs::path>& files, const fs::path& scratch) {
  const char* env = std::getenv("QV_NODE_PREFIX");
  // The validator's node prefix comes from QV_NODE_PREFIX, or else from the build directory. The
  // validator is installed there when missing.
  const std::string prefix = env ? env : QUORVANE_BINARY_DIR "/node";
  if (!fs::exists(fs::path(prefix) / "node_modules/gltf-validator/package.json")) {
    auto install = shell(fmt::format("bash {} {}", quote(QUORVANE_SOURCE_DIR "/scripts/node-tools.sh"),
                                     quote(QUORVANE_BINARY_DIR)), scratch);
    if (install.status != 0) return "installing gltf-validator failed:\n" + install.err;
  }
  std::string command = fmt::format("node {} {}", quote(QUORVANE_SOURCE_DIR "/scripts/gltf-validate.cjs"), quote(prefix));
  for (const auto& file : files) command += " " + quote(file.string());
  auto run = shell(command, scratch);
  // Success yields an empty string, so callers compare the result with "" and see the report on
  // failure.
  return run.status == 0 ? std::string{} : run.out + run.err;
}

// ---- Images -------------------------------------------------------------------

TEST_F(QvExport, TexturesAndSurfacesBecomePngsOfTheirPixels) {
  const auto& w = *world_;
  const Palette solid_palette{0, {0x80FF4010}};
  struct Case {
    std::string name, args;
    std::uint32_t texture;  // the pixels expected, through...
    Palette palette;        // ...this palette
  };
  // With no --surface, the P8 texture uses its own palette A. With --surface, it takes palette B
  // from the surface's texture refs. An ARGB texture ignores the surface, and a textured surface
  // exports its texture through palette B.
  const std::vector<Case> cases = {
      {"argb", fmt::format("0x{:08X}", TEX_ARGB), TEX_ARGB, {}},
      {"dxt1", fmt::format("0x{:08X}", TEX_DXT1), TEX_DXT1, {}},
      {"p8_default_palette", fmt::format("0x{:08X}", TEX_P8), TEX_P8, w.palettes.at(PALETTE_A)},
      {"p8_surface_palette", fmt::format("0x{:08X} --surface 0x{:08X}", TEX_P8, SURFACE_IMAGE), TEX_P8,
       w.palettes.at(PALETTE_B)},
      {"argb_surface_ignored", fmt::format("0x{:08X} --surface 0x{:08X}", TEX_ARGB, SURFACE_IMAGE), TEX_ARGB, {}},
      {"textured_surface", fmt::format("0x{:08X}", SURFACE_IMAGE), TEX_P8, w.palettes.at(PALETTE_B)},
      {"stored", fmt::format("0x{:08X} --png-level 0", TEX_DXT1), TEX_DXT1, {}},
      {"smallest", fmt::format("0x{:08X} --png-level 12", TEX_DXT1), TEX_DXT1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto png = read_png(exported(portal() + " " + c.args, c.name + ".png"));
    const auto& texture = w.textures.at(c.texture);
    EXPECT_EQ(png.width, texture.width);
    EXPECT_EQ(png.height, texture.height);
    // Every texture and surface export is RGBA, whatever its source format.
    EXPECT_EQ(png.channels, 4u);
    EXPECT_EQ(png.pixels, expected_rgba(texture, c.palette));
  }

  // The level trades size for time; a level outside 0 to 12 is a usage error.
  EXPECT_LT(fs::file_size(w.dir / "smallest.png"), fs::file_size(w.dir / "stored.png"));
  // A level of 13 is a usage error, exit 2, and must not create the file.
  EXPECT_EQ(qv(fmt::format("export {} 0x{:08X} --png-level 13 -o {}", portal(), TEX_DXT1,
                           quote((w.dir / "level13.png").string())))
                .status,
            2);
  EXPECT_FALSE(fs::exists(w.dir / "level13.png"));

  SCOPED_TRACE("solid surface");
  const auto solid = read_png(exported(fmt::format("{} 0x{:08X}", portal(), SURFACE_SOLID), "solid.png"));
  EXPECT_EQ(solid.width, 1u);
  EXPECT_EQ(solid.height, 1u);
  // The colour 0x80FF4010 becomes the bytes R FF, G 40, B 10, A 80.
  EXPECT_EQ(solid.pixels, (std::vector<std::uint8_t>{0xFF, 0x40, 0x10, 0x80}));
}

TEST_F(QvExport, NormalAndHeightMapsAreDerivedFromThePixels) {
  const auto& texture = world_->textures.at(TEX_ARGB);
  const auto rgba = expected_rgba(texture, {});

  const auto normal = read_png(exported(fmt::format("{} 0x{:08X} --normal-map 2.5", portal(), TEX_ARGB), "normal.png"));
  EXPECT_EQ(normal.channels, 3u);
  EXPECT_EQ(normal.width, texture.width);
  // The expected map is the library's own normal_from_luminance applied to the same RGBA at
  // strength 2.5.
  EXPECT_EQ(normal.pixels, normal_from_luminance(rgba, texture.width, texture.height, 2.5f));

  const auto height = read_png(exported(fmt::format("{} 0x{:08X} --height-map 1", portal(), TEX_ARGB), "height.png"));
  EXPECT_EQ(height.channels, 1u);
  EXPECT_EQ(height.height, texture.height);
  EXPECT_EQ(height.pixels, height_from_luminance(rgba, texture.width, texture.height, 1.0f));
}

// ---- Sound --------------------------------------------------------------------

TEST_F(QvExport, WaveBecomesAWavFileThatPythonReads) {
  const auto out = exported(fmt::format("{} 0x{:08X}", portal(), WAVE), "sound.wav");
  // The file must equal Wave::to_riff_wav byte for byte before Python reads it independently.
  EXPECT_EQ(read_bytes(out), world_->wave.to_riff_wav());
  if (!have_program("python3")) GTEST_SKIP() << "python3 not found: WAV not read back";
  const auto script = fmt::format(
      "import wave; f = wave.open({}, 'rb'); print(f.getnchannels(), f.getframerate(), f.getsampwidth(), f.getnframes())",
      "'" + out.string() + "'");
  auto run = shell("python3 -c " + quote(script), world_->dir);
  ASSERT_EQ(run.status, 0) << run.err;
  // 64 data bytes at 2 bytes per sample and 1 channel make 32 frames.
  EXPECT_EQ(run.out, "1 22050 2 32\n");
}

// ---- Meshes -------------------------------------------------------------------

TEST_F(QvExport, EveryGltfPassesTheKhronosValidator) {
  if (!have_program("node")) GTEST_SKIP() << "node not found: glTF files not validated";
  std::vector<fs::path> files = {
      exported(fmt::format("{} 0x{:08X}", cell(), LANDBLOCK), "terrain.gltf"),
      exported(fmt::format("{} 0x{:08X} --factor 1", cell(), LANDBLOCK), "terrain.glb"),
      exported(fmt::format("{} 0x{:08X} --factor 3 --seed 12345", quote(world_->lone_cell.string()), LANDBLOCK),
               "terrain_alone.glb"),
      exported(fmt::format("{} 0x{:08X}", portal(), MESH), "mesh.gltf"),
      exported(fmt::format("{} 0x{:08X}", portal(), MESH), "mesh.glb"),
      exported(fmt::format("{} 0x{:08X}", portal(), MESH_PRUNED), "pruned.gltf"),
      exported(fmt::format("{} 0x{:08X}", portal(), SETUP), "setup.glb"),
      exported(fmt::format("{} 0x{:08X}", portal(), SETUP), "setup.gltf"),
  };
  EXPECT_EQ(validate_gltf(files, world_->dir), "");
}

TEST_F(QvExport, TerrainMeshHasTheSubdividedGridAndUsesItsNeighbour) {
  const auto with_east = read_glb(exported(fmt::format("{} 0x{:08X}", cell(), LANDBLOCK), "with_east.glb"));
  const auto alone =
      read_glb(exported(fmt::format("{} 0x{:08X}", quote(world_->lone_cell.string()), LANDBLOCK), "alone.glb"));
  // The east neighbour may come from a stacked source too.
  const auto stacked = read_glb(exported(
      fmt::format("{} 0x{:08X} --source {}", quote(world_->lone_cell.string()), LANDBLOCK, cell()), "stacked.glb"));

  const auto& primitive = with_east.json["meshes"][0]["primitives"][0];
  // The first primitive's positions, indices and normals are read from the binary chunk.
  const auto positions = with_east.accessor<float>(primitive["attributes"]["POSITION"]);
  const auto indices = with_east.accessor<std::uint32_t>(primitive["indices"]);
  const auto normals = with_east.accessor<float>(primitive["attributes"]["NORMAL"]);
  // Factor 4 splits 8 cells into 32 segments per side, which gives 33 vertices. 32 * 32 quads of 2
  // triangles with 3 indices each make 6144, which is 384 * 16.
  ASSERT_EQ(positions.size(), 33u * 33u * 3u);  // factor 4: 33 x 33 vertices
  ASSERT_EQ(indices.size(), 384u * 16u);
  EXPECT_EQ(positions[0], 0.0f);
  // The last vertex's x is 192, the far corner of the grid.
  EXPECT_EQ(positions[positions.size() - 3], 192.0f);
  // Triangles face up (+z) in the data's frame when wound counter-clockwise.
  for (std::size_t t = 0; t < indices.size(); t += 3) {
    const float* a = &positions[indices[t] * 3];
    const float* b = &positions[indices[t + 1] * 3];
    const float* c = &positions[indices[t + 2] * 3];
    // The z of (b - a) × (c - a) is positive only for counter-clockwise winding seen from +z.
    const float cross_z = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    ASSERT_GT(cross_z, 0.0f) << "triangle " << t / 3;
  }
  for (std::size_t i = 0; i < normals.size(); i += 3) {
    EXPECT_NEAR(normals[i] * normals[i] + normals[i + 1] * normals[i + 1] + normals[i + 2] * normals[i + 2], 1.0f, 1e-4f);
  }

  const auto alone_positions = alone.accessor<float>(alone.json["meshes"][0]["primitives"][0]["attributes"]["POSITION"]);
  // Heights along the shared edge depend on the east landblock, so the lone export must differ.
  EXPECT_NE(alone_positions, positions) << "the east neighbour's edge changed nothing";
  // Taking the neighbour from a stacked source must give the same binary chunk as taking it from
  // the same file.
  EXPECT_EQ(stacked.bin, with_east.bin);

  const auto factor2 = read_glb(exported(fmt::format("{} 0x{:08X} --factor 2", cell(), LANDBLOCK), "factor2.glb"));
  // Factor 2 gives 16 segments per side, so 17 * 17 vertices.
  EXPECT_EQ(factor2.json["accessors"][0]["count"], 17u * 17u);
}

TEST_F(QvExport, MeshHasOnePrimitivePerSurfaceAndSetupPlacesItsParts) {
  const auto mesh = read_glb(exported(fmt::format("{} 0x{:08X}", portal(), MESH), "mesh_check.glb"));
  const auto& primitives = mesh.json["meshes"][0]["primitives"];
  // Surfaces 0 and 1 have materials; index 9 names no surface and gets none.
  ASSERT_EQ(primitives.size(), 3u);
  EXPECT_EQ(mesh.json["materials"][0]["name"], fmt::format("surface 0x{:08X}", SURFACE_IMAGE));
  EXPECT_EQ(mesh.json["materials"][1]["name"], fmt::format("surface 0x{:08X}", SURFACE_SOLID));
  EXPECT_FALSE(primitives[2].contains("material"));
  // Quad (2 triangles) plus the 3 valid corners of the polygon with bad ids (1 triangle).
  EXPECT_EQ(mesh.accessor<std::uint32_t>(primitives[0]["indices"]).size(), 9u);
  const auto uvs = mesh.accessor<float>(primitives[0]["attributes"]["TEXCOORD_0"]);
  const auto normals = mesh.accessor<float>(primitives[0]["attributes"]["NORMAL"]);
  // Vertex 2's corner uses its second UV; the zero normal of vertex 7 became +z.
  EXPECT_THAT(uvs, ::testing::IsSupersetOf({0.5f}));
  // Primitive 0 holds vertex 0, stored with normal (0,0,2), yet every normal must read z = 1, so
  // normals are written normalised.
  for (std::size_t i = 0; i < normals.size(); i += 3) EXPECT_FLOAT_EQ(normals[i + 2], 1.0f);

  const auto setup = read_glb(exported(fmt::format("{} 0x{:08X}", portal(), SETUP), "setup_check.glb"));
  const auto& nodes = setup.json["nodes"];
  ASSERT_EQ(nodes.size(), 4u);  // the z-up root and three parts
  EXPECT_EQ(nodes[0]["children"], Json::array({1, 2, 3}));
  // Parts 0 and 1 are both MESH, so there are 2 meshes for 3 parts.
  EXPECT_EQ(setup.json["meshes"].size(), 2u);  // the repeated part shares its mesh
  EXPECT_EQ(nodes[1]["mesh"], nodes[2]["mesh"]);
  // The translation (5, 1, 2) is part 1's key-0 pose. The z of 99 from key -3 must not appear.
  EXPECT_EQ(nodes[2]["translation"], Json::array({5.0f, 1.0f, 2.0f}));
  // The stored rotation, twice a unit quaternion, must read back with unit length.
  EXPECT_EQ(nodes[2]["rotation"], Json::array({0.0f, 0.0f, 1.0f, 0.0f}));
}

// ---- Errors -------------------------------------------------------------------

TEST_F(QvExport, FailuresAreOneLineNamingFileAndId) {
  const auto& w = *world_;
  const auto missing = (w.dir / "no_such.dat").string();
  struct Case {
    std::string name, args;
    std::vector<std::string> expected;  // substrings of the one stderr line
  };
  const std::vector<Case> cases = {
      {"missing file", fmt::format("{} 0x06000001", quote(missing)), {missing}},
      {"unknown id", fmt::format("{} 0x06000099", portal()), {w.portal.string(), "0x06000099"}},
      {"wrong kind", fmt::format("{} 0x{:08X}", portal(), PALETTE_A), {w.portal.string(), "0x04000001", "Palette"}},
      {"damaged texture", fmt::format("{} 0x{:08X}", portal(), TEX_DAMAGED),
       {w.portal.string(), "0x06000009", "failed to fill whole buffer"}},
      {"empty texture", fmt::format("{} 0x{:08X}", portal(), TEX_EMPTY), {"0x0600000B", "empty"}},
      {"missing palette", fmt::format("{} 0x{:08X}", portal(), TEX_BAD_PALETTE), {"0x0600000A", "palette"}},
      {"damaged landblock", fmt::format("{} 0x{:08X}", cell(), LANDBLOCK_DAMAGED),
       {w.cell.string(), "0x2020FFFF", "height"}},
      {"missing setup part", fmt::format("{} 0x{:08X}", portal(), SETUP_MISSING_PART), {"0x01000099"}},
      {"surface not textured", fmt::format("{} 0x{:08X} --surface 0x{:08X}", portal(), TEX_P8, SURFACE_SOLID),
       {"0x08000003", "solid"}},
      {"image option on a wave", fmt::format("{} 0x{:08X} --normal-map 1", portal(), WAVE), {"0x0A000001"}},
      // Refused by the command line itself, before anything is read.
      {"factor 0", fmt::format("{} 0x{:08X} --factor 0", cell(), LANDBLOCK), {"--factor", "0 not in range 1 to 256"}},
      {"factor 257", fmt::format("{} 0x{:08X} --factor 257", cell(), LANDBLOCK), {"--factor", "257 not in range"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = w.dir / "error.out";
    // Removing the file first means the final existence check sees only this case's output.
    fs::remove(out);
    auto run = qv("export " + c.args + " -o " + quote(out.string()));
    EXPECT_NE(run.status, 0);
    // Exactly one newline means the failure is reported on a single line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    for (const auto& part : c.expected) EXPECT_THAT(run.err, HasSubstr(part));
    EXPECT_FALSE(fs::exists(out));
  }
}

// ---- The sample world ---------------------------------------------------------

TEST_F(QvExport, EveryExportableResourceOfTheSampleWorldExports) {
  const auto dir = world_->dir / "sample";
  auto made = qv("sample " + quote(dir.string()));
  // Only a sample the tool reports as not available skips the test. Any other failure fails it.
  if (made.status != 0 && made.err.find("not available") != std::string::npos) GTEST_SKIP() << made.err;
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<fs::path> gltf_files;
  std::size_t exported_count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    auto listing = qv("ls " + quote(entry.path().string()));
    // A non-zero exit means the entry is not something ls can list, so it is passed over.
    if (listing.status != 0) continue;  // not a database or archive
    std::istringstream lines(listing.out);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string ns, id_text;
      fields >> ns >> id_text;
      if (!id_text.starts_with("0x")) continue;
      const auto id = static_cast<std::uint32_t>(std::stoul(id_text, nullptr, 16));
      // The kind comes from the id and from whether the namespace is eor/cell.
      const auto kind = from_id_in_dat(id, ns == "eor/cell");
      if (!kind) continue;
      std::string ext;
      switch (*kind) {
        case DatFileType::Texture: case DatFileType::Surface: ext = ".png"; break;
        case DatFileType::Audio: ext = ".wav"; break;
        case DatFileType::Landblock: case DatFileType::Model: case DatFileType::Setup:
        case DatFileType::EnvCell: ext = ".gltf"; break;
        // Kinds with no export are skipped without counting.
        default: continue;
      }
      SCOPED_TRACE(id_text);
      // Interior cells take their shapes, surfaces and statics from the portal database.
      const auto portal_source = " --source " + quote((dir / "client_portal.dat").string());
      const auto out = exported(fmt::format("{} {} --ns {}{}", quote(entry.path().string()), id_text, ns,
                                            *kind == DatFileType::EnvCell ? portal_source : ""),
                                fmt::format("sample_{}_{:08X}{}", entry.path().stem().string(), id, ext));
      ++exported_count;
      if (ext == ".png") {
        EXPECT_GT(read_png(out).width, 0u);
      }
      if (ext == ".gltf") gltf_files.push_back(out);
    }
  }
  EXPECT_GT(exported_count, 0u);
  // glTF validation runs only when node is installed.
  if (!gltf_files.empty() && have_program("node")) {
    EXPECT_EQ(validate_gltf(gltf_files, world_->dir), "");
  }
}

// ---- Bulk export -----------------------------------------------------------------

/// Every regular file below `dir`, as paths relative to it.
std::set<std::string> files_below(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), dir).string());
  }
  return out;
}

TEST_F(QvExport, BulkExportWritesEachResourceToItsNamespaceAndKindFolder) {
  const auto sample = world_->dir / "bulk_sample";
  ASSERT_EQ(qv("sample " + quote(sample.string())).status, 0);
  const auto portal_dat = quote((sample / "client_portal.dat").string());
  const auto out = world_->dir / "bulk_all";
  auto run = qv(fmt::format("export {} --all -o {}", portal_dat, quote(out.string())));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // What ls lists of the exportable kinds, each once, under <namespace>/<kind>/.
  std::set<std::string> expected;
  std::size_t skipped = 0;
  std::istringstream listing(qv("ls " + portal_dat).out);
  for (std::string line; std::getline(listing, line);) {
    std::istringstream fields(line);
    std::string ns, id, kind;
    fields >> ns >> id >> kind;
    // Bulk export writes Model and Setup as .glb by default.
    const std::map<std::string, std::string> extension = {{"Texture", ".png"}, {"Surface", ".png"}, {"Audio", ".wav"},
                                                          {"Model", ".glb"},   {"Setup", ".glb"}};
    if (!extension.contains(kind)) {
      ++skipped;
      continue;
    }
    expected.insert(fmt::format("{}/{}/{}{}", ns, kind, id, extension.at(kind)));
  }
  EXPECT_EQ(files_below(out), expected);
  // Every resource here is one file, so the written count and the file count are equal.
  EXPECT_THAT(run.out, HasSubstr(fmt::format("{} written ({} files", expected.size(), expected.size())));
  EXPECT_THAT(run.out, HasSubstr(fmt::format("{} skipped, 0 failed", skipped)));

  // The same resources one at a time give the same bytes.
  const auto one = exported(fmt::format("{} 0x02000010", portal_dat), "one_setup.glb");
  // A single export and the bulk export of the same setup must give identical bytes.
  EXPECT_EQ(read_bytes(one), read_bytes(out / "eor/portal/Setup/0x02000010.glb"));

  // Kinds chosen, the .gltf container, cells reading the stacked portal; one worker.
  const auto cells = world_->dir / "bulk_cells";
  // The .gltf container writes a .bin buffer and the texture PNGs beside each document.
  run = qv(fmt::format("export {} --all --kind EnvCell --kind landblock --format gltf --threads 1 --source {} -o {}",
                       quote((sample / "client_cell_1.dat").string()), portal_dat, quote(cells.string())));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto written = files_below(cells);
  EXPECT_TRUE(written.contains("eor/cell/EnvCell/0xA9B40100.gltf"));
  EXPECT_TRUE(written.contains("eor/cell/EnvCell/0xA9B40100.bin"));
  EXPECT_TRUE(written.contains("eor/cell/EnvCell/0xA9B40100_0.png"));
  EXPECT_TRUE(written.contains("eor/cell/Landblock/0xA9B4FFFF.gltf"));
  EXPECT_EQ(std::ranges::count_if(written, [](const std::string& f) { return f.ends_with(".gltf"); }), 9 + 3);
  if (have_program("node")) {
    std::vector<fs::path> documents;
    for (const auto& f : written) {
      if (f.ends_with(".gltf")) documents.push_back(cells / f);
    }
    EXPECT_EQ(validate_gltf(documents, world_->dir), "");
  }
}

TEST_F(QvExport, SetupsCarryTheirAnimationsUnlessAskedNot) {
  const auto sample = world_->dir / "animated_sample";
  ASSERT_EQ(qv("sample " + quote(sample.string())).status, 0);
  const auto portal_dat = quote((sample / "client_portal.dat").string());
  const auto animated_path = exported(fmt::format("{} 0x02000011", portal_dat), "animated.glb");
  EXPECT_EQ(read_glb(animated_path).json["animations"].size(), 2u);
  const auto still_path = exported(fmt::format("{} 0x02000011 --no-animations", portal_dat), "still.glb");
  EXPECT_FALSE(read_glb(still_path).json.contains("animations"));
  // One animation on a setup, at 12 key frames a second: the turn's nine keys.
  const auto turn = read_glb(exported(fmt::format("{} 0x03000003 --setup 0x02000011 --fps 12", portal_dat), "turn.glb"));
  ASSERT_EQ(turn.json["animations"].size(), 1u);
  const auto times = turn.accessor<float>(turn.json["animations"][0]["samplers"][0]["input"]);
  ASSERT_EQ(times.size(), 9u);
  EXPECT_EQ(times[8], 8.0f / 12.0f);

  // Bulk export does the same, with the same bytes.
  for (const auto& [flags, single] : {std::pair{"", animated_path}, std::pair{" --no-animations", still_path}}) {
    const auto out = world_->dir / fmt::format("bulk_setups{}", flags[0] ? "_still" : "");
    const auto run = qv(fmt::format("export {} --all --kind Setup{} -o {}", portal_dat, flags, quote(out.string())));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_bytes(out / "eor/portal/Setup/0x02000011.glb"), read_bytes(single)) << flags;
  }

  const std::pair<std::string, std::string> refused[] = {
      {"0x03000003", "an animation is exported on a setup: add --setup 0x02..."},
      {"0x03000001 --setup 0x02000011", "animation 0x03000001 animates 2 parts; setup 0x02000011 has 3"},
      {"0x02000011 --setup 0x02000011", "--setup applies to animations only"},
      // Options another kind takes, in qv's own words for the library's refusals.
      {"0x02000011 --normal-map 1",
       "--surface, --normal-map and --height-map apply to textures and surfaces, not to a Setup"},
      {"0x08000001 --surface 0x08000001", "--surface applies to textures only"},
      {"0x04000001", "cannot export a Palette (exports: Texture, Surface, Audio, Model, Setup, EnvCell, Landblock)"},
  };
  for (const auto& [args, text] : refused) {
    const auto run = qv(fmt::format("export {} {} -o {}", portal_dat, args, quote((world_->dir / "refused.glb").string())));
    // Refused exports exit with 1 and write nothing. A bad option value such as --fps 0 is a usage
    // error and exits with 2.
    EXPECT_EQ(run.status, 1) << args;
    EXPECT_THAT(run.err, HasSubstr(text)) << args;
    EXPECT_FALSE(fs::exists(world_->dir / "refused.glb"));
  }
  EXPECT_EQ(qv(fmt::format("export {} 0x02000011 --fps 0 -o x.glb", portal_dat)).status, 2);
}

TEST_F(QvExport, BulkExportListsEachFailureAndWritesTheRest) {
  const auto out = world_->dir / "bulk_failures";
  auto run = qv(fmt::format("export {} --all -o {}", portal(), quote(out.string())));
  // Exit 1 means some resources failed while the rest were still written.
  EXPECT_EQ(run.status, 1);
  // One line per failed resource with its id and the library's text, then the count.
  for (const auto& [id, text] : std::vector<std::pair<std::uint32_t, std::string>>{
           {TEX_DAMAGED, "failed to fill whole buffer"},
           {TEX_EMPTY, "empty"},
           {TEX_BAD_PALETTE, "palette"},
           {SETUP_MISSING_PART, "0x01000099"}}) {
    // Each failure line starts with the database path, the namespace and the id.
    EXPECT_THAT(run.err, HasSubstr(fmt::format("{}: eor/portal:0x{:08X}: ", world_->portal.string(), id))) << run.err;
    // The regex keeps the id and the library's text on the same line.
    EXPECT_THAT(run.err, ::testing::ContainsRegex(fmt::format("0x{:08X}: [^\n]*{}", id, text)));
  }
  EXPECT_THAT(run.err, HasSubstr("qv: 4 of"));
  const auto written = files_below(out);
  EXPECT_TRUE(written.contains(fmt::format("eor/portal/Texture/0x{:08X}.png", TEX_ARGB)));
  EXPECT_TRUE(written.contains(fmt::format("eor/portal/Setup/0x{:08X}.glb", SETUP)));
  EXPECT_FALSE(written.contains(fmt::format("eor/portal/Texture/0x{:08X}.png", TEX_DAMAGED)));
  // A dot-prefixed name would be a working file left behind by an output.
  for (const auto& f : written) EXPECT_FALSE(fs::path(f).filename().string().starts_with(".")) << f;

  // --ids: a listed palette is skipped, a missing id fails, the rest are written.
  const auto list = world_->dir / "ids.txt";
  // The list holds a comment line, a blank line, an id without 0x, a palette and an id that is
  // absent. Only the two textures are written.
  std::ofstream(list) << fmt::format("# textures\n0x{:08X}\n\n{:08X}\n0x{:08X}\n0x06000077\n", TEX_ARGB, TEX_P8, PALETTE_A);
  const auto listed = world_->dir / "bulk_ids";
  run = qv(fmt::format("export {} --ids {} -o {}", portal(), quote(list.string()), quote(listed.string())));
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("0x06000077"));
  EXPECT_THAT(run.out, HasSubstr("2 written (2 files"));
  EXPECT_THAT(run.out, HasSubstr("1 skipped, 1 failed"));
  EXPECT_EQ(files_below(listed).size(), 2u);

  // Usage: an id and --all together, or neither, or an unknown kind.
  for (const auto& args : {fmt::format("{} 0x{:08X} --all", portal(), TEX_ARGB), portal(),
                           fmt::format("{} --all --kind Palette", portal())}) {
    run = qv("export " + args + " -o " + quote((world_->dir / "usage").string()));
    EXPECT_EQ(run.status, 2) << args << ": a usage error, not a failed export\n" << run.err;
  }
  EXPECT_FALSE(fs::exists(world_->dir / "usage"));
}

TEST_F(QvExport, AnInterruptedBulkExportLeavesOnlyCompleteFiles) {
  const auto sample = world_->dir / "bulk_big";
  // 3000 extra resources make the export take long enough to be interrupted at 0.5 s.
  ASSERT_EQ(qv("sample --bulk 3000 " + quote(sample.string())).status, 0);
  const auto out = world_->dir / "bulk_interrupted";
  // SIGINT once the export is under way (the whole run takes seconds).
  auto run = shell(fmt::format("timeout -s INT 0.5 {} export {} --all -o {}", quote(QV_EXE),
                               quote((sample / "client_portal.dat").string()), quote(out.string())), world_->dir);
  // timeout exits with 124 only when it had to send the signal.
  ASSERT_EQ(run.status, 124) << "the export finished before the interrupt: " << run.err;
  const auto written = files_below(out);
  EXPECT_GT(written.size(), 0u);
  for (const auto& f : written) {
    ASSERT_FALSE(fs::path(f).filename().string().starts_with(".")) << "a temporary file was left: " << f;
    const auto bytes = read_bytes(out / f);
    if (f.ends_with(".glb")) {
      ASSERT_GE(bytes.size(), 12u) << f;
      // The GLB length word at byte 8 must equal the file size, so no file was cut off partway.
      EXPECT_EQ(u32_at(bytes, 8), bytes.size()) << f;
    } else if (f.ends_with(".png")) {
      EXPECT_GT(read_png(out / f).width, 0u) << f;
    }
  }
}

}  // namespace
