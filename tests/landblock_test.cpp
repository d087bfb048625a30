/*
 * Tests the cell landblock record: the bit fields of a terrain word, the x-major 9 by 9 terrain
 * lookup, decoding of kit-built records with and without trailing bytes, the field named in a
 * short-buffer error, and an optional decode of a real cell database entry. The kit's builder
 * makes the bytes and CellLandblock::unpack reads them back, so most checks compare the result
 * with the value the builder was given.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/landblock.hpp"
#include "quorvane/testing/world.hpp"

using namespace quorvane;
namespace kit = quorvane::testing;

// The single-bit cases show road in bits 0-1, type in bits 2-6 and scenery in bits 11-15. For
// 0xA87E that gives road 0b10 = 2, type 0b11111 = 31 and scenery 0xA87E >> 11 = 21.
TEST(TerrainWord, EachFieldIsolatedByItsOwnMask) {
  struct Case {
    std::uint16_t word;
    std::uint8_t road, type, scenery;
  };
  const Case cases[] = {
      {0xA87E, 2, 31, 21},
      {0xFFFF, 3, 31, 31},
      {0x0000, 0, 0, 0},
      {0x0780, 0, 0, 0},  // only the undecoded bits 7-10
      {0x0001, 1, 0, 0},
      {0x0004, 0, 1, 0},
      {0x0800, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(terrain_road(c.word), c.road);
    EXPECT_EQ(terrain_type(c.word), c.type);
    EXPECT_EQ(terrain_scenery(c.word), c.scenery);
  }
}

TEST(CellLandblock, TerrainAtIsXMajorAndZeroOutsideTheGrid) {
  CellLandblock lb;
  lb.id = 0xA9B4FFFF;
  lb.terrain.fill(0xA87E);
  auto bytes = kit::build_cell_landblock(lb);
  // 251 bytes: a 4-byte id, a 4-byte has_objects, 81 two-byte terrain words at offsets 8-169, then
  // 81 height bytes at offsets 170-250.
  ASSERT_EQ(bytes.size(), 251u);
  // Vertex (2, 5) sits at index 2 * 9 + 5 = 23: offset 8 + 2 * 23.
  bytes[8 + 2 * 23] = 0x34;
  // The low byte is written first, so the word reads back as 0x1234.
  bytes[8 + 2 * 23 + 1] = 0x12;

  const auto decoded = CellLandblock::unpack(bytes);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ(decoded->id, 0xA9B4FFFFu);
  EXPECT_EQ(decoded->has_objects, 0u);
  EXPECT_EQ(decoded->terrain_at(0, 0), 0xA87E);
  EXPECT_EQ(decoded->terrain_at(8, 8), 0xA87E);
  EXPECT_EQ(decoded->terrain_at(2, 5), 0x1234);
  // (5, 2) keeps the fill value, which shows that the first coordinate is the major index.
  EXPECT_EQ(decoded->terrain_at(5, 2), 0xA87E);
  // Either coordinate at 9 returns 0 instead of reading outside the 81 words.
  EXPECT_EQ(decoded->terrain_at(9, 0), 0);
  EXPECT_EQ(decoded->terrain_at(0, 9), 0);
  EXPECT_EQ(decoded->terrain_at(9, 9), 0);
}

TEST(CellLandblock, GeneratedRecordsDecodeAndTrailingBytesAreIgnored) {
  for (unsigned seed = 0; seed < 20; ++seed) {
    std::mt19937 rng(seed);
    const auto lb = kit::random_cell_landblock(rng);
    auto bytes = kit::build_cell_landblock(lb);
    EXPECT_EQ(CellLandblock::unpack(bytes), lb);
    // Extra bytes after the last height must not change the result.
    bytes.insert(bytes.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    EXPECT_EQ(CellLandblock::unpack(bytes), lb);
  }
}

TEST(CellLandblock, ShortBufferNamesTheFieldItEndedIn) {
  std::mt19937 rng(7);
  const auto bytes = kit::build_cell_landblock(kit::random_cell_landblock(rng));
  // Each length is a prefix that ends inside the named field of the layout above; 8 and 169 are
  // the first and last bytes of terrain.
  const std::pair<std::size_t, const char*> cases[] = {
      {0, "id"}, {3, "id"}, {4, "has_objects"}, {7, "has_objects"}, {8, "terrain"},
      {169, "terrain"}, {170, "height"}, {250, "height"},
  };
  for (const auto& [length, field] : cases) {
    SCOPED_TRACE(length);
    const auto result = CellLandblock::unpack(std::span(bytes).first(length));
    ASSERT_FALSE(result);
    ASSERT_EQ(result.error().kind(), DatError::Kind::BinRead);
    const auto& err = result.error().bin_read_error();
    EXPECT_TRUE(err.is_eof());
    EXPECT_EQ(err.cause_text(), "failed to fill whole buffer");
    EXPECT_EQ(err.contexts, std::vector<std::string>{fmt::format("While parsing field '{}' in CellLandblock", field)});
  }
}

TEST(CellLandblock, RetailTownLandblockDecodes) {
  const char* portal = std::getenv("QUORVANE_PORTAL_DAT");
  // Runs only when the environment variable names a portal database, and looks for the cell
  // database in the same directory.
  if (portal == nullptr) GTEST_SKIP() << "QUORVANE_PORTAL_DAT is not set";
  const auto cell_path = std::filesystem::path(portal).parent_path() / "client_cell_1.dat";
  if (!std::filesystem::exists(cell_path)) GTEST_SKIP() << "no cell database beside " << portal;
  auto db = DatDatabase::open(cell_path);
  ASSERT_TRUE(db) << db.error().to_string();
  const auto bytes = db->get_file(0xA9B4FFFF);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  const auto lb = CellLandblock::unpack(*bytes);
  ASSERT_TRUE(lb) << lb.error().to_string();
  EXPECT_EQ(lb->id, 0xA9B4FFFFu);
}
