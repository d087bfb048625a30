// The streaming database writer and the retail-scale world, at a small size:
// what they write opens and reads back, and the world holds what it says.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "file_helpers.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/file_type/env_cell.hpp"
#include "quorvane/dat/file_type/gfx_obj.hpp"
#include "quorvane/dat/file_type/setup_model.hpp"
#include "quorvane/dat/landblock.hpp"
#include "quorvane/dat/resource.hpp"
#include "quorvane/export/model.hpp"
#include "quorvane/testing/dat_writer.hpp"
#include "quorvane/testing/retail_world.hpp"

namespace quorvane {
namespace {

namespace kit = testing;
using Bytes = std::vector<std::uint8_t>;

/// A scratch directory removed at the end of the test.
struct ScratchDir {
  std::filesystem::path path;
  // The path joins the process id and the test name, so concurrent runs and separate tests never
  // share a directory.
  ScratchDir() {
    path = std::filesystem::temp_directory_path() /
           ("quorvane-retail-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(path);
  }
  // The error_code overload keeps the destructor from throwing if removal fails.
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Byte i is (i / 7 + seed) * 13 truncated to 8 bits, giving runs of seven equal bytes that differ
// by seed. With seed 1, bytes 0–6 are 13 and bytes 7–13 are 26.
Bytes pattern(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i / 7 + seed) * 13);
  return out;
}

TEST(DatFileWriter, WritesWhatDatDatabaseReadsBack) {
  const ScratchDir dir;
  // Each block size gives a different split of the same entries into blocks.
  for (const std::uint32_t block_size : {64u, 256u, 1024u}) {
    const auto path = dir.path / ("db-" + std::to_string(block_size) + ".dat");
    std::map<std::uint32_t, Bytes> expected;
    kit::DatFileWriter writer(path, block_size, kit::DatFlavour::Cell);
    // Added out of id order, with empty, one-block and many-block entries;
    // enough of them for a directory of several levels.
    for (std::uint32_t k = 0; k < 5000; ++k) {
      // 7919 is prime and does not divide 5000, so k * 7919 % 5000 visits each of 0..4999 once in
      // scrambled order. For example, k = 1 gives id 0x01000000 + 2919.
      const std::uint32_t id = 0x01000000 + (k * 7919) % 5000;
      // Every 101st entry (k = 0, 101, ...) is empty; the others hold (k * 37) % 3000 bytes, e.g.
      // 37 for k = 1.
      expected[id] = pattern(k % 101 == 0 ? 0 : (k * 37) % 3000, k);
      // The third argument to `add` is set for every third entry.
      writer.add(id, expected[id], k % 3 == 0);
    }
    // `finish` returns the header it wrote, and its `file_size` must match the file actually on
    // disk.
    const auto header = writer.finish();
    EXPECT_EQ(header.file_size, std::filesystem::file_size(path));
    auto db = DatDatabase::open(path);
    ASSERT_TRUE(db) << db.error().to_string();
    EXPECT_EQ(db->header, header);
    ASSERT_EQ(db->files.size(), expected.size());
    for (const auto& [id, data] : expected) {
      auto file = db->get_file(id);
      ASSERT_TRUE(file) << block_size << " " << id << ": " << file.error().to_string();
      EXPECT_EQ(*file, data) << block_size << " " << id;
    }
  }
}

// Neither `add` call throws; the repeated id is refused only by `finish`.
TEST(DatFileWriter, RefusesAnIdAddedTwice) {
  const ScratchDir dir;
  kit::DatFileWriter writer(dir.path / "twice.dat", 256, kit::DatFlavour::Portal);
  writer.add(0x06000001, pattern(10, 1));
  writer.add(0x06000001, pattern(10, 2));
  EXPECT_THROW(writer.finish(), std::invalid_argument);
}

TEST(RetailWorld, HoldsTheCountsAndDecodes) {
  const ScratchDir dir;
  // The grid side, the portal resource count and the interior cell count, judging by the checks
  // below: with side 6 the cell database holds 2 × 6 × 6 = 72 landblock entries plus 300 interior
  // cells.
  const kit::RetailWorldCounts counts{6, 400, 300};
  const auto files = kit::write_retail_world(dir.path, 7, counts);
  auto portal = DatDatabase::open(files.portal);
  auto cell = DatDatabase::open(files.cell);
  ASSERT_TRUE(portal && cell);
  EXPECT_EQ(portal->header.retail_namespace(), EOR_PORTAL_NAMESPACE);
  EXPECT_EQ(cell->header.retail_namespace(), EOR_CELL_NAMESPACE);
  // The shared-out resources, the region and the five game tables.
  EXPECT_EQ(portal->files.size(), counts.portal_resources + 6);
  EXPECT_EQ(files.portal_entries, portal->files.size());
  EXPECT_EQ(cell->files.size(), 2 * 6 * 6 + counts.interior_cells);

  std::size_t interior = 0;
  for (const auto& entry : cell->files) {
    auto bytes = cell->get_file(entry.id);
    ASSERT_TRUE(bytes) << std::hex << entry.id;
    // Low 16 bits below 0xFFFE mark an interior cell; 0xFFFE and 0xFFFF are the two entries each
    // landblock holds.
    if ((entry.id & 0xFFFF) < 0xFFFE) {
      ++interior;
      auto env_cell = EnvCell::unpack(*bytes);
      ASSERT_TRUE(env_cell) << std::hex << entry.id << ": " << env_cell.error().to_string();
      EXPECT_EQ(env_cell->id, entry.id);
    }
  }
  EXPECT_EQ(interior, counts.interior_cells);
  for (const auto& entry : portal->files) {
    // The top byte picks the decoder: 0x01 goes to GfxObj, 0x02 to SetupModel, and other kinds are
    // not decoded here.
    const auto kind = entry.id >> 24;
    if (kind != 0x01 && kind != 0x02) continue;
    auto bytes = portal->get_file(entry.id);
    ASSERT_TRUE(bytes) << std::hex << entry.id;
    const bool decodes = kind == 0x01 ? GfxObj::unpack(*bytes).has_value() : SetupModel::unpack(*bytes).has_value();
    EXPECT_TRUE(decodes) << std::hex << entry.id;
  }

  // Neighbouring landblocks agree on the heights of the edge they share.
  const auto terrain = [&](std::uint32_t x, std::uint32_t y) {
    // Landblock (x, y) has terrain id (x << 24) | (y << 16) | 0xFFFF; (2, 3) gives 0x0203FFFF.
    auto bytes = cell->get_file((x << 24) | (y << 16) | 0xFFFF);
    EXPECT_TRUE(bytes);
    return *CellLandblock::unpack(*bytes);
  };
  // Stops one short of the edge so each block has an east and a north neighbour inside the 6 × 6
  // grid.
  for (std::uint32_t x = 0; x + 1 < 6; ++x) {
    for (std::uint32_t y = 0; y + 1 < 6; ++y) {
      const auto here = terrain(x, y), east = terrain(x + 1, y), north = terrain(x, y + 1);
      for (std::size_t k = 0; k < 9; ++k) {
        // Heights are 9 × 9 with index 9 × (first coordinate) + second: row 8 of a block must
        // equal row 0 of its east neighbour, and column 8 must equal column 0 of its north
        // neighbour.
        EXPECT_EQ(here.height[8 * 9 + k], east.height[0 * 9 + k]) << x << "," << y;
        EXPECT_EQ(here.height[k * 9 + 8], north.height[k * 9 + 0]) << x << "," << y;
      }
    }
  }
}

// Every interior cell names a room its environment holds, so it is drawn
// (exported as a scene), not only decoded.
TEST(RetailWorld, InteriorCellsAreDrawn) {
  const ScratchDir dir;
  const auto files = kit::write_retail_world(dir.path, 5, {4, 400, 120});
  auto portal = DatDatabase::open(files.portal);
  auto cell = DatDatabase::open(files.cell);
  ASSERT_TRUE(portal && cell);
  std::vector<std::uint32_t> interior;
  for (const auto& entry : cell->files) {
    if ((entry.id & 0xFFFF) < 0xFFFE) interior.push_back(entry.id);
  }
  ASSERT_FALSE(interior.empty());
  std::vector<std::shared_ptr<const ResourceSource>> sources;
  // Each opened database is moved into a shared source; portal is layered before cell.
  sources.push_back(std::make_shared<const DatDatabase>(std::move(*portal)));
  sources.push_back(std::make_shared<const DatDatabase>(std::move(*cell)));
  const LayeredResourceResolver world(std::move(sources));
  const ExportSource source{world};
  for (const auto id : interior) {
    // Each interior cell must build into a scene, which needs its environment and room to resolve
    // through the layered world.
    auto scene = env_cell_scene(source, id);
    ASSERT_TRUE(scene) << std::hex << id << ": " << scene.error().to_string();
  }
}

TEST(RetailWorld, SameSeedSameBytes) {
  const ScratchDir dir;
  const kit::RetailWorldCounts counts{3, 50, 150};
  // Equal seeds and counts must give byte-identical files; seed 4 must change the portal bytes.
  const auto a = kit::write_retail_world(dir.path / "a", 3, counts);
  const auto b = kit::write_retail_world(dir.path / "b", 3, counts);
  const auto c = kit::write_retail_world(dir.path / "c", 4, counts);
  using test_support::read_bytes;
  EXPECT_EQ(read_bytes(a.portal), read_bytes(b.portal));
  EXPECT_EQ(read_bytes(a.cell), read_bytes(b.cell));
  EXPECT_NE(read_bytes(a.portal), read_bytes(c.portal));
  // A 2 × 2 grid asked for 4 × 0xFF00 interior cells, i.e. 0xFF00 per landblock, is refused with
  // invalid_argument.
  EXPECT_THROW(kit::write_retail_world(dir.path / "d", 1, {2, 4 * 0xFF00, 150}), std::invalid_argument);
}

}  // namespace
}  // namespace quorvane
