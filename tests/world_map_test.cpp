// The world map and the area scene: pixels of small synthetic grids, the
// seams between landblocks, and qv map / qv export --area against the library.

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>

#include "file_helpers.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/export/area_scene.hpp"
#include "quorvane/export/world_map.hpp"
#include "quorvane/testing/sample_world.hpp"
#include "quorvane/testing/world.hpp"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Pixel = std::array<std::uint8_t, 4>;

// In-memory ResourceSource that serves only the cell namespace, from a map keyed by file id. Any
// other namespace or an unknown id is not found, and metadata reports the stored size with the
// flag false.
class MemorySource : public ResourceSource {
 public:
  // A second add with the same id replaces the earlier bytes.
  void add(std::uint32_t id, Bytes bytes) { files_[id] = std::move(bytes); }
  Result<Bytes> get_file_by_key(const ResourceKey& key) const override {
    auto it = files_.find(key.file_id);
    if (key.ns != EOR_CELL_NAMESPACE || it == files_.end()) return std::unexpected(DatError::not_found(key.file_id));
    return it->second;
  }
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const override {
    auto it = files_.find(key.file_id);
    if (key.ns != EOR_CELL_NAMESPACE || it == files_.end()) return std::nullopt;
    return ResourceMetadata{key.file_id, static_cast<std::uint32_t>(it->second.size()), false};
  }
  bool has_namespace(std::string_view ns) const override { return ns == EOR_CELL_NAMESPACE; }

 private:
  std::map<std::uint32_t, Bytes> files_;
};

/// Landblock (x, y) with each vertex's height byte and terrain word from
/// functions of the world vertex (8x + i, 8y + j), so neighbours share their edges.
void add_landblock(MemorySource& source, std::uint32_t x, std::uint32_t y,
                   const std::function<std::uint8_t(int, int)>& height,
                   const std::function<std::uint16_t(int, int)>& word) {
  // The 9 x 9 vertices are stored with i (east) as the major index, at i*9+j. Vertex 8 of one
  // landblock and vertex 0 of the next give the same world vertex: with x = 0, i = 8 gives wx = 8,
  // and with x = 1, i = 0 gives wx = 8 too.
  CellLandblock lb;
  lb.id = landblock_terrain_id(x, y);
  for (int i = 0; i < 9; ++i) {
    for (int j = 0; j < 9; ++j) {
      const int wx = static_cast<int>(x) * 8 + i, wy = static_cast<int>(y) * 8 + j;
      lb.height[i * 9 + j] = height(wx, wy);
      lb.terrain[i * 9 + j] = word(wx, wy);
    }
  }
  // The landblock is serialised and stored under its terrain id, which is the key render_map
  // reads.
  source.add(lb.id, quorvane::testing::build_cell_landblock(lb));
}

// The type goes above the two low bits and the road sits in them. For example, type 1 with road 2
// gives (1 << 2) | 2 = 6. All bits above are left zero.
std::uint16_t type_word(std::uint32_t type, std::uint32_t road = 0) {
  return static_cast<std::uint16_t>((type << 2) | road);
}

Pixel at(const MapImage& image, std::uint32_t col, std::uint32_t row) {
  // Rows are width pixels of 4 bytes each, so the offset is (row*width + col)*4. The size_t keeps
  // the multiplication out of 32-bit arithmetic.
  const auto* p = &image.rgba[(std::size_t{row} * image.width + col) * 4];
  return {p[0], p[1], p[2], p[3]};
}

Pixel opaque(const std::array<std::uint8_t, 3>& rgb) { return {rgb[0], rgb[1], rgb[2], 255}; }

// Records a failed expectation with the error text and returns an empty MapImage when the render
// fails.
MapImage render(const MemorySource& source, LandblockArea area, std::uint32_t px, unsigned threads = 1) {
  auto image = render_map(ExportSource{source}, area, MapOptions{.px_per_landblock = px, .threads = threads});
  EXPECT_TRUE(image) << (image ? "" : image.error().to_string());
  return image ? std::move(*image) : MapImage{};
}

// Dereferences the parse result, so it is used only with area texts known to parse.
LandblockArea area(const char* text) { return *parse_landblock_area(text); }

// Sum of R, G and B, from 0 to 765. It is used only to compare brightness between pixels.
int luminance(const Pixel& p) { return p[0] + p[1] + p[2]; }

// ---- Pixels -----------------------------------------------------------------------

TEST(WorldMap, FlatLandblocksTakeTheirTypeColourAtEveryScale) {
  // Landblock x = type: 32 flat landblocks in a row.
  MemorySource source;
  // Landblock x holds type x in the row y = 0, so "0000:1F00" covers exactly these 32 landblocks.
  // The image is 32*px wide and px high.
  for (std::uint32_t type = 0; type < 32; ++type) {
    add_landblock(source, type, 0, [](int, int) { return 50; }, [type](int, int) { return type_word(type); });
  }
  for (const std::uint32_t px : {1u, 3u, 8u, 13u}) {
    const auto image = render(source, area("0000:1F00"), px);
    ASSERT_EQ(image.width, 32 * px);
    ASSERT_EQ(image.height, px);
    for (std::uint32_t type = 0; type < 32; ++type) {
      for (std::uint32_t i = 0; i < px; ++i) {
        // Only the diagonal pixel (i, i) of each landblock is checked. Flat ground gets no
        // shading, so the exact type colour must appear at every scale, odd ones like 3 and 13
        // included.
        ASSERT_EQ(at(image, type * px + i, i), opaque(TERRAIN_TYPE_COLOURS[type])) << "type " << type << " px " << px;
      }
    }
  }
}

TEST(WorldMap, RoadsAreDrawnOverTheTypeAlongTheirVertices) {
  // Type 1 everywhere; the vertices of the column x = 4 carry a road.
  MemorySource source;
  // A road of 2 is set on vertices with wx % 8 == 4, that is the vertex column 4 of this
  // landblock.
  add_landblock(source, 0x10, 0x10, [](int, int) { return 0; },
                [](int wx, int) { return type_word(1, wx % 8 == 4 ? 2 : 0); });
  const auto image = render(source, area("1010:1010"), 16);  // 2 px a cell
  for (std::uint32_t col = 0; col < 16; ++col) {
    // u is the pixel centre in cell units at 2 px per cell: column 7 gives 3.75 and column 8 gives
    // 4.25. Both lie within 0.5 of 4, so exactly columns 7 and 8 are road.
    const float u = (static_cast<float>(col) + 0.5f) / 2.0f;  // in cells
    const auto expected = std::abs(u - 4.0f) < 0.5f ? opaque(ROAD_COLOUR) : opaque(TERRAIN_TYPE_COLOURS[1]);
    for (std::uint32_t row = 0; row < 16; ++row) ASSERT_EQ(at(image, col, row), expected) << col << "," << row;
  }
}

TEST(WorldMap, SlopesAreLitFromTheNorthWestAndWaterStaysFlat) {
  // One landblock per slope direction, all of type 1, and a tilted one of water (16).
  struct Slope {
    std::uint32_t x;
    int east, north;  // height units per vertex
    std::uint32_t type;
  };
  // Landblock x = 0 is flat; x = 1 to 4 rise east, west, north and south; x = 5 is water (type 16)
  // with the same east rise as x = 1.
  const Slope slopes[] = {{0, 0, 0, 1}, {1, 2, 0, 1}, {2, -2, 0, 1}, {3, 0, 2, 1}, {4, 0, -2, 1}, {5, 2, 0, 16}};
  MemorySource source;
  for (const auto& s : slopes) {
    add_landblock(source, s.x, 0,
                  [s](int wx, int wy) { return static_cast<std::uint8_t>(100 + s.east * (wx - 8 * int(s.x)) + s.north * wy); },
                  [s](int, int) { return type_word(s.type); });
  }
  const auto image = render(source, area("0000:0500"), 8);
  // The pixel (3, 4) inside landblock x at 8 px per landblock.
  const auto centre = [&](std::uint32_t x) { return at(image, x * 8 + 3, 4); };
  const int flat = luminance(centre(0));
  EXPECT_EQ(centre(0), opaque(TERRAIN_TYPE_COLOURS[1]));
  EXPECT_GT(luminance(centre(1)), flat) << "rising to the east faces west, towards the light";
  EXPECT_LT(luminance(centre(2)), flat) << "rising to the west faces away from the light";
  EXPECT_LT(luminance(centre(3)), flat) << "rising to the north faces south, away from the light";
  EXPECT_GT(luminance(centre(4)), flat) << "rising to the south faces north, towards the light";
  EXPECT_EQ(centre(5), opaque(TERRAIN_TYPE_COLOURS[16])) << "water is shaded as level ground";
}

// The area 2030:2231 at 2 px is three landblocks wide and two high, a 6 x 4 image. Only 0x2030 and
// 0x2230 hold terrain, and 0x2131 holds bytes that cannot be decoded.
TEST(WorldMap, AbsentLandblocksAreTransparentAndDamagedOnesAreReported) {
  MemorySource source;
  add_landblock(source, 0x20, 0x30, [](int, int) { return 10; }, [](int, int) { return type_word(3); });
  add_landblock(source, 0x22, 0x30, [](int, int) { return 10; }, [](int, int) { return type_word(4); });
  source.add(landblock_terrain_id(0x21, 0x31), Bytes(10, 0xAB));  // too short to decode
  std::vector<std::string> warnings;
  ExportSource from{source};
  // Warnings arrive through the callback while two threads render.
  from.warn = [&](const std::string& text) { warnings.push_back(text); };
  auto image = render_map(from, area("2030:2231"), MapOptions{.px_per_landblock = 2, .threads = 2});
  ASSERT_TRUE(image);
  // Rows: y = 0x31 on top.
  EXPECT_EQ(at(*image, 0, 0), (Pixel{0, 0, 0, 0}));           // 0x2031 absent
  EXPECT_EQ(at(*image, 2, 0), MAP_ERROR_COLOUR);              // 0x2131 damaged
  EXPECT_EQ(at(*image, 5, 1), (Pixel{0, 0, 0, 0}));           // 0x2231 absent
  EXPECT_EQ(at(*image, 1, 3), opaque(TERRAIN_TYPE_COLOURS[3]));  // 0x2030
  EXPECT_EQ(at(*image, 3, 2), (Pixel{0, 0, 0, 0}));           // 0x2130 absent
  EXPECT_EQ(at(*image, 4, 3), opaque(TERRAIN_TYPE_COLOURS[4]));  // 0x2230
  // Absent landblocks stay silent. Only the damaged one is warned about, named by its terrain id
  // with FFFF in the low half.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("landblock 0x2131FFFF: ")) << warnings[0];
}

/// A hilly world: heights and types from smooth functions of the world vertex.
MemorySource hills(LandblockArea area) {
  MemorySource source;
  const auto height = [](int wx, int wy) {
    // The height varies smoothly with the world vertex, so no landblock is flat and neighbours
    // share their edge heights.
    return static_cast<std::uint8_t>(120 + 40 * std::sin(wx / 5.0) * std::cos(wy / 7.0) + 0.5 * wx);
  };
  // The type changes every few vertices, and the bool wx % 9 == 0 becomes a road of 1 on every
  // ninth world column.
  const auto word = [](int wx, int wy) { return type_word(static_cast<std::uint32_t>((wx / 3 + wy / 4) % 4), wx % 9 == 0); };
  // Both corners are inclusive, so every landblock of the area is added.
  for (std::uint32_t x = area.west; x <= area.east; ++x) {
    for (std::uint32_t y = area.south; y <= area.north; ++y) add_landblock(source, x, y, height, word);
  }
  return source;
}

TEST(WorldMap, LandblockEdgesAreSeamless) {
  // Across an edge, neighbouring pixels differ no more than neighbouring
  // pixels inside a landblock do; on a plane they are equal.
  const auto grid = area("4040:4141");
  const auto source = hills(grid);
  const std::uint32_t px = 32;
  const auto image = render(source, grid, px);
  // The largest difference over R, G and B between two pixels.
  const auto step = [&](std::uint32_t c0, std::uint32_t r0, std::uint32_t c1, std::uint32_t r1) {
    int most = 0;
    for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(at(image, c0, r0)[c] - at(image, c1, r1)[c]));
    return most;
  };
  int inside = 0, across = 0;
  for (std::uint32_t i = 0; i < 2 * px; ++i) {
    // k runs from 1 to px-2, so each pair lies inside one landblock and never touches the boundary
    // at px. i runs over both landblocks along the other axis.
    for (std::uint32_t k = 1; k + 1 < px; ++k) inside = std::max({inside, step(k, i, k + 1, i), step(i, k, i, k + 1)});
    // Pixels px-1 and px straddle the edge between 0x40 and 0x41, horizontally and vertically.
    across = std::max({across, step(px - 1, i, px, i), step(i, px - 1, i, px)});
  }
  // A positive inside step shows the hills really vary, so comparing against it means something.
  EXPECT_GT(inside, 0);
  EXPECT_LE(across, inside);

  MemorySource plane;
  for (std::uint32_t x = 0x40; x <= 0x41; ++x) {
    // One slope and one type across both landblocks, so shading is constant and the pixels either
    // side of the edge must match exactly.
    add_landblock(plane, x, 0x40, [](int wx, int wy) { return static_cast<std::uint8_t>(wx + 2 * wy); },
                  [](int, int) { return type_word(9); });
  }
  const auto flat = render(plane, area("4040:4140"), px);
  for (std::uint32_t row = 0; row < px; ++row) EXPECT_EQ(at(flat, px - 1, row), at(flat, px, row));
}

TEST(WorldMap, ThreadsGiveTheSameBytes) {
  // 16 x 16 landblocks at 2, 8 and the odd scale 11. One thread and two must give identical bytes,
  // so splitting the work leaves the picture unchanged.
  const auto grid = area("1020:1F2F");
  const auto source = hills(grid);
  for (const std::uint32_t px : {2u, 8u, 11u}) {
    EXPECT_EQ(render(source, grid, px, 1).rgba, render(source, grid, px, 2).rgba) << px;
  }
}

TEST(WorldMap, RefusesScalesAndSizesOutOfRange) {
  MemorySource source;
  // Each call must be refused with an error whose text contains the given phrase.
  const auto fails = [&](LandblockArea a, MapOptions options, const char* text) {
    auto image = render_map(ExportSource{source}, a, options);
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().to_string().find(text), std::string::npos) << image.error().to_string();
  };
  fails(WHOLE_WORLD, {.px_per_landblock = 0}, "1 to 192, not 0");
  fails(WHOLE_WORLD, {.px_per_landblock = 193}, "1 to 192, not 193");
  // 192 px is in range, but 48960 / 192 = 255 landblocks a side for WHOLE_WORLD gives 48960 x
  // 48960 pixels, which is over the size limit.
  fails(WHOLE_WORLD, {.px_per_landblock = 192}, "48960 x 48960 pixels is larger");
  fails(WHOLE_WORLD, {.threads = 0}, "threads must be 1 to 64");
  fails(WHOLE_WORLD, {.height_scale = NAN}, "finite");
}

TEST(LandblockArea, ParsesTwoCornersInAnyOrder) {
  // The fields are west, south, east, north. Each corner's text is XXYY with x in the high byte.
  // Corners in any order, and even the other diagonal "A8B5:AAB3", give the same box, and output
  // is always "lowest:highest".
  const LandblockArea expected{0xA8, 0xB3, 0xAA, 0xB5};
  for (const char* text : {"A8B3:AAB5", "AAB5:A8B3", "0xa8b3:0XAAB5", "A8B5:AAB3"}) {
    auto parsed = parse_landblock_area(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, expected) << text;
  }
  // 3 x 3 landblocks.
  EXPECT_EQ(expected.count(), 9u);
  EXPECT_EQ(to_string(expected), "A8B3:AAB5");
  // Refused texts: empty, one corner, a trailing colon, a corner too short or too long, non-hex
  // digits, the wrong separator, and three corners.
  for (const char* text : {"", "A8B3", "A8B3:", "A8B3:AAB", "A8B3:AAB55", "GGGG:0000", "A8B3-AAB5", "A8B3:AAB5:0000"}) {
    EXPECT_FALSE(parse_landblock_area(text)) << text;
  }
}

TEST(MapTiles, EachZoomDoublesTheScaleFromTheNorthWest) {
  // At zoom z there are 2^z tiles a side, each 256 >> z landblocks wide. Columns count east from x
  // = 0 and rows count south from y = 0xFF, so tile 1/0/0 holds y 0x80 to 0xFF. Zoom 8 and indices
  // of 2^z or more are refused.
  EXPECT_EQ(*map_tile_area(0, 0, 0), (LandblockArea{0x00, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(*map_tile_area(1, 0, 0), (LandblockArea{0x00, 0x80, 0x7F, 0xFF}));
  EXPECT_EQ(*map_tile_area(1, 1, 1), (LandblockArea{0x80, 0x00, 0xFF, 0x7F}));
  EXPECT_EQ(*map_tile_area(7, 127, 0), (LandblockArea{0xFE, 0xFE, 0xFF, 0xFF}));
  EXPECT_FALSE(map_tile_area(8, 0, 0));
  EXPECT_FALSE(map_tile_area(2, 4, 0));
  EXPECT_FALSE(map_tile_area(2, 0, 4));

  const auto grid = area("1020:1F2F");
  const auto source = hills(grid);
  // Zoom 4: 16 landblocks a tile, 16 px each; tile (1, 13) holds x 0x10-0x1F, y 0x20-0x2F.
  auto tile = render_map_tile(ExportSource{source}, 4, 1, 13);
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->width, MAP_TILE_SIZE);
  // 16 landblocks of 16 px give 256 px. The tile must be byte-for-byte the direct render of the
  // same area.
  EXPECT_EQ(tile->rgba, render(source, grid, 16).rgba);
}

// ---- The area scene -----------------------------------------------------------------

TEST(AreaScene, LandblocksSitAtTheirWorldOffsetsAndMeetToTheBit) {
  // The scene covers 2 x 2 of a 3 x 3 hills grid, so even its outer landblocks have neighbours in
  // the source. Factors 4 and 5 are both tried.
  const auto grid = area("4040:4242");
  const auto source = hills(grid);
  for (const std::uint32_t factor : {4u, 5u}) {
    auto scene = area_scene(ExportSource{source}, area("4040:4141"), {.terrain = {.factor = factor}});
    ASSERT_TRUE(scene) << scene.error().to_string();
    // One root node per landblock of the area.
    ASSERT_EQ(scene->roots.size(), 4u);
    // World position of vertex (a, b) of the landblock node named.
    std::map<std::string, const GltfNode*> nodes;
    for (auto root : scene->roots) nodes[scene->nodes[root].name] = &scene->nodes[root];
    ASSERT_TRUE(nodes.contains("landblock 0x4040FFFF") && nodes.contains("landblock 0x4141FFFF"));
    // Each landblock node is translated by 192 m times its x and y, with z 0. For example, 0x41 *
    // 192 = 12480.
    EXPECT_EQ(nodes["landblock 0x4140FFFF"]->translation, (std::array<float, 3>{0x41 * 192.0f, 0x40 * 192.0f, 0}));
    // Vertices per side: 8 cells times the factor, plus one. Factor 4 gives 33.
    const auto g = 8 * factor + 1;
    const auto world = [&](const char* name, std::uint32_t a, std::uint32_t b) {
      const auto* node = nodes.at(name);
      const auto& p = scene->meshes[*node->mesh].positions;
      // Positions are flat xyz triples, with vertex (a, b) at index a*g + b and a running east.
      const auto k = 3 * (a * g + b);
      return std::array<float, 3>{p[k] + node->translation[0], p[k + 1] + node->translation[1], p[k + 2]};
    };
    for (std::uint32_t i = 0; i < g; ++i) {
      // The east column of 0x4040 must equal the west column of 0x4140 exactly, with no float
      // tolerance; likewise its north row and the south row of 0x4041.
      EXPECT_EQ(world("landblock 0x4040FFFF", g - 1, i), world("landblock 0x4140FFFF", 0, i)) << factor << " " << i;
      EXPECT_EQ(world("landblock 0x4040FFFF", i, g - 1), world("landblock 0x4041FFFF", i, 0)) << factor << " " << i;
    }
  }
  MemorySource empty;
  // With no landblock in the area, area_scene returns an error.
  EXPECT_FALSE(area_scene(ExportSource{empty}, grid));
}

// Fixture with heap-allocated statics set up once for the suite. The resolver layers the portal
// database and then the cell database, and the qv runs share the folder and a log file.
class SampleWorld : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / fmt::format("world_map_test_{}", ::getpid()));
    const auto paths = quorvane::testing::write_sample_world(*dir_);
    resolver_ = new LayeredResourceResolver({std::make_shared<DatDatabase>(*DatDatabase::open(paths[0])),
                                             std::make_shared<DatDatabase>(*DatDatabase::open(paths[1]))});
  }
  static void TearDownTestSuite() {
    // The resolver holds the opened databases, so it is deleted before their files are removed.
    delete resolver_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  static fs::path portal() { return *dir_ / "client_portal.dat"; }
  static fs::path cell() { return *dir_ / "client_cell_1.dat"; }

  /// Runs qv with `args`; its exit status.
  static int qv(const std::string& args) {
    // stdout and stderr both go to qv.log. Each run overwrites the file, so qv_log returns only
    // the latest run's output.
    const auto command = fmt::format("{} {} >{} 2>&1", quorvane::test_support::quote(QV_EXE), args,
                                     quorvane::test_support::quote((*dir_ / "qv.log").string()));
    const int raw = std::system(command.c_str());
    // The exit code, or -1 when qv did not exit normally, for example when killed by a signal.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  static std::string qv_log() { return quorvane::test_support::read_text(*dir_ / "qv.log"); }

  static fs::path* dir_;
  static LayeredResourceResolver* resolver_;
};
fs::path* SampleWorld::dir_ = nullptr;
LayeredResourceResolver* SampleWorld::resolver_ = nullptr;

TEST_F(SampleWorld, InteriorsAreChildrenOfTheirLandblock) {
  auto scene = area_scene(ExportSource{*resolver_}, area("A9B4:A9B4"), {.interiors = true});
  ASSERT_TRUE(scene) << scene.error().to_string();
  ASSERT_EQ(scene->roots.size(), 1u);
  std::vector<std::string> cells;
  for (auto child : scene->nodes[scene->roots[0]].children) {
    if (scene->nodes[child].name.starts_with("cell ")) cells.push_back(scene->nodes[child].name);
  }
  EXPECT_EQ(cells, (std::vector<std::string>{"cell 0xA9B40100", "cell 0xA9B40101", "cell 0xA9B40102"}));
  // Each material is written once, however many cells use it.
  std::set<std::string> materials;
  for (const auto& material : scene->materials) EXPECT_TRUE(materials.insert(material.name).second) << material.name;
  EXPECT_FALSE(materials.empty());
  EXPECT_TRUE(encode_glb(std::move(*scene)));
}

/// A PNG file's pixels as RGBA8.
MapImage read_png(const fs::path& path) {
  const auto bytes = quorvane::test_support::read_bytes(path);
  // libpng's simplified read API: begin reads the header, then finish decodes into the caller's
  // buffer.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  MapImage out;
  // If the header cannot be read, the image is returned empty with width 0, so later comparisons
  // fail.
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return out;
  // The format is set after the header is read, so libpng converts whatever the file stores to
  // 8-bit RGBA.
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  // PNG_IMAGE_SIZE is computed from width, height and the chosen format. The row stride of 0
  // passed below means tightly packed rows.
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) out.rgba.clear();
  return out;
}

TEST_F(SampleWorld, QvMapWritesTheLibrarysPicture) {
  // QV_EXE is empty when the qv tool is not built.
  if (std::string(QV_EXE).empty()) GTEST_SKIP() << "qv is not built";
  const ExportSource source{*resolver_};
  struct Case {
    std::string args;
    LandblockArea area;
    std::uint32_t px;
  };
  // The first case gives its corners reversed but means the same area. The second gives no --area,
  // so qv must default to the whole world.
  for (const auto& c : {Case{"--area AAB5:A8B3 --px 16", area("A8B3:AAB5"), 16}, Case{"--px 1", WHOLE_WORLD, 1}}) {
    const auto out = *dir_ / "map.png";
    // qv uses two threads while the library render uses its default, so the same bytes also show
    // the thread count makes no difference.
    ASSERT_EQ(qv(fmt::format("map {} {} --threads 2 -o {}", cell().string(), c.args, out.string())), 0) << qv_log();
    const auto expected = render_map(source, c.area, {.px_per_landblock = c.px});
    ASSERT_TRUE(expected);
    const auto written = read_png(out);
    EXPECT_EQ(written.width, expected->width);
    EXPECT_EQ(written.rgba, expected->rgba) << c.args;
  }
  // Tiles: zoom 0 and 1; the sample world lies in tile 1/1/0.
  const auto tiles = *dir_ / "tiles";
  // At 2 px the pyramid stops at zoom 1, so five tiles are written.
  ASSERT_EQ(qv(fmt::format("map {} --tiles {} --px 2", cell().string(), tiles.string())), 0) << qv_log();
  for (const char* name : {"0/0/0.png", "1/0/0.png", "1/0/1.png", "1/1/0.png", "1/1/1.png"}) {
    EXPECT_TRUE(fs::exists(tiles / name)) << name;
  }
  // Tile 1/1/0 is column 1, row 0: x and y from 0x80 to 0xFF.
  EXPECT_EQ(read_png(tiles / "1/1/0.png").rgba, render_map_tile(source, 1, 1, 0)->rgba);

  // The portal holds no landblock: an empty map, and a warning that says so.
  ASSERT_EQ(qv(fmt::format("map {} -o {}", portal().string(), (*dir_ / "empty.png").string())), 0) << qv_log();
  EXPECT_NE(qv_log().find("no landblock of the area 0000:FEFE"), std::string::npos) << qv_log();

  // Command lines qv refuses, and a map refused by the library.
  for (const char* args : {"--area A8B3 -o x.png", "--px 0 -o x.png", "", "-o x.png --tiles t",
                           "--tiles t --px 3", "--tiles t --area A8B3:AAB5"}) {
    EXPECT_EQ(qv(fmt::format("map {} {}", cell().string(), args)), 2) << args << "\n" << qv_log();
  }
  // Exit 1 when the library refuses the size, and no file is left behind.
  EXPECT_EQ(qv(fmt::format("map {} --px 192 -o {}", cell().string(), (*dir_ / "huge.png").string())), 1);
  EXPECT_NE(qv_log().find("larger than"), std::string::npos) << qv_log();
  EXPECT_FALSE(fs::exists(*dir_ / "huge.png"));
}

TEST_F(SampleWorld, QvExportAreaWritesOneSceneOfTheArea) {
  if (std::string(QV_EXE).empty()) GTEST_SKIP() << "qv is not built";
  const auto out = *dir_ / "area.glb";
  // With the portal as --source, the scene qv writes must equal, byte for byte, encode_glb of the
  // library's scene over the same two databases.
  ASSERT_EQ(qv(fmt::format("export {} --source {} --area A8B3:AAB5 --interiors -o {}", cell().string(),
                           portal().string(), out.string())),
            0)
      << qv_log();
  auto expected = area_scene(ExportSource{*resolver_}, area("A8B3:AAB5"), {.interiors = true});
  ASSERT_TRUE(expected);
  EXPECT_EQ(quorvane::test_support::read_bytes(out), *encode_glb(std::move(*expected)));
  // The Khronos validator reads it, when the Node tools are installed (export_gltf_test installs them).
  const fs::path validator = QUORVANE_BINARY_DIR "/node/node_modules/gltf-validator";
  if (fs::exists(validator) && std::system("command -v node >/dev/null 2>&1") == 0) {
    const auto command = fmt::format("node {} {} {} >{} 2>&1", quorvane::test_support::quote(QUORVANE_SOURCE_DIR "/scripts/gltf-validate.cjs"),
                                     quorvane::test_support::quote(QUORVANE_BINARY_DIR "/node"),
                                     quorvane::test_support::quote(out.string()),
                                     quorvane::test_support::quote((*dir_ / "qv.log").string()));
    EXPECT_EQ(std::system(command.c_str()), 0) << qv_log();
  }
  // An area with no landblock fails with exit 1 and names the area.
  EXPECT_EQ(qv(fmt::format("export {} --area 0000:0101 -o {}", cell().string(), (*dir_ / "none.glb").string())), 1);
  EXPECT_NE(qv_log().find("no landblock of the area 0000:0101"), std::string::npos) << qv_log();
  // An id together with --area, and --interiors without --area, are both command-line errors (exit
  // 2).
  EXPECT_EQ(qv(fmt::format("export {} 0xA9B4FFFF --area A8B3:AAB5 -o x.glb", cell().string())), 2);
  EXPECT_EQ(qv(fmt::format("export {} --interiors -o x.glb", cell().string())), 2);
}

}  // namespace
