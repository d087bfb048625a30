/*
 * Checks the binary reader for Region records. A hand-built minimal record pins the exact byte
 * layout and offsets. Regions generated from fixed seeds are written with the testing kit's
 * builder and must read back equal, consuming every byte. Truncated input, an oversized count and
 * small nested parts (sky objects, ambient sounds, scene types) are tested on their own. An
 * optional last test reads a real region from a dat file named by an environment variable.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <random>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/file_type/region.hpp"
#include "quorvane/testing/tables.hpp"
#include "quorvane/testing/world.hpp"

using namespace quorvane;
namespace kit = quorvane::testing;

namespace {

// at + 4 must not exceed bytes.size(). The word is copied in host byte order.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

// id, number, version; "X" and one padding byte; 8 + 256 zero words; an
// all-zero calendar (36 bytes); parts_mask 0; a terrain description of
// seven zero words.
std::vector<std::uint8_t> minimal_region() {
  // 12 bytes of header, then name and padding up to 16, 264 words (1056 bytes), a 36-byte
  // calendar, a 4-byte mask and 28 terrain bytes: 1140 in all.
  std::vector<std::uint8_t> bytes(1140, 0);
  put_u32(bytes, 0, 0x13000000);
  put_u32(bytes, 4, 1);
  bytes[12] = 1;
  bytes[14] = 'X';
  return bytes;
}
// 16 + 1056 + 36 + 4 = 1112. The first terrain word is the type count.
constexpr std::size_t MINIMAL_TERRAIN_OFFSET = 1112;

}  // namespace

TEST(Region, MinimalRecordConsumesExactly1140Bytes) {
  const auto bytes = minimal_region();
  BinReader r(bytes);
  const auto g = Region::read(r);
  ASSERT_TRUE(g) << DatError(g.error()).to_string();
  EXPECT_EQ(r.position(), 1140u);
  EXPECT_EQ(g->id, 0x13000000u);
  EXPECT_EQ(g->region_number, 1u);
  EXPECT_EQ(g->name, "X");
  EXPECT_EQ(g->game_time, GameTime{});
  EXPECT_EQ(g->terrain_info, TerrainDesc{});
  // With parts_mask 0, none of the four optional parts is read.
  EXPECT_FALSE(g->sky_info);
  EXPECT_FALSE(g->sound_info);
  EXPECT_FALSE(g->scene_info);
  EXPECT_FALSE(g->region_misc);
}

TEST(Region, LandscapeWordsKeepTheirBits) {
  auto bytes = minimal_region();
  // Landscape values start at 16, so index 2 is at byte 24. The table starts eight words later, at
  // 48, so index 255 is at byte 1068.
  put_u32(bytes, 16 + 4 * 2, std::bit_cast<std::uint32_t>(1.5f));
  put_u32(bytes, 16 + 4 * 7, 0x7FC00001);  // a NaN pattern survives as a word
  put_u32(bytes, 48 + 4 * 255, 0xFFFFFFFF);
  const auto g = Region::unpack(bytes);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->landscape_float(Region::LANDSCAPE_FLOAT_A), 1.5f);
  // The word is compared as an integer, so the exact NaN payload must survive. A float comparison
  // could never match a NaN.
  EXPECT_EQ(g->landscape_values[7], 0x7FC00001u);
  EXPECT_EQ(g->landscape_table[255], 0xFFFFFFFFu);
}

TEST(Region, GeneratedRegionsDecodeExactly) {
  // Over the seeds every optional part shows up both present and absent.
  std::array<int, 4> present{};
  // Each of the four counters must end strictly between 0 and 40.
  const int seeds = 40;
  for (int seed = 0; seed < seeds; ++seed) {
    std::mt19937 rng(seed);
    const auto g = kit::random_region(rng);
    const auto bytes = kit::build_region(g);
    BinReader r(bytes);
    // Comparing both the value and the end position shows that builder and reader agree on every
    // byte.
    EXPECT_EQ(Region::read(r), g);
    EXPECT_EQ(r.position(), bytes.size());
    present[0] += g.sky_info.has_value();
    present[1] += g.sound_info.has_value();
    present[2] += g.scene_info.has_value();
    present[3] += g.region_misc.has_value();
  }
  for (int p : present) {
    EXPECT_GT(p, 0);
    EXPECT_LT(p, seeds);
  }
}

TEST(Region, EveryTruncationFailsWithEndOfInput) {
  std::mt19937 rng(11);
  Region g;
  // Draws regions until all four parts are present and there is at least one sky day group, so the
  // cut points fall inside every part.
  do g = kit::random_region(rng);
  while (!g.sky_info || !g.sound_info || !g.scene_info || !g.region_misc || g.sky_info->day_groups.empty());
  const auto bytes = kit::build_region(g);
  // By the test name, every shorter prefix must fail with end of input: none may decode, and no
  // other kind of error may appear.
  const auto report = kit::decode_prefixes(bytes, Region::unpack);
  EXPECT_TRUE(report.decoded.empty());
  EXPECT_TRUE(report.other_errors.empty());
}

TEST(Region, LyingCountFailsWithoutReserving) {
  auto bytes = minimal_region();
  // A count of all ones must end in a short-read error once the 28 remaining terrain bytes run
  // out, not in some other failure.
  put_u32(bytes, MINIMAL_TERRAIN_OFFSET, 0xFFFFFFFF);  // terrain type count
  const auto g = Region::unpack(bytes);
  ASSERT_FALSE(g);
  ASSERT_EQ(g.error().kind(), DatError::Kind::BinRead);
  EXPECT_EQ(g.error().bin_read_error().cause_text(), "failed to fill whole buffer");
}

TEST(SkyObject, NineWordsInStoredOrder) {
  BinWriter w;
  // Six floats, then three words, 36 bytes in all. The first word is the default object id and the
  // other two are word_params.
  for (float f : {0.25f, 0.75f, 0.0f, 3.14f, 0.1f, 0.2f}) w.write_f32(f);
  for (std::uint32_t v : {0x01000123u, 0u, 0xCAFEu}) w.write_u32(v);
  const auto bytes = std::move(w).take();
  BinReader r(bytes);
  const auto o = SkyObject::read(r);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->float_params, (std::array{0.25f, 0.75f, 0.0f, 3.14f, 0.1f, 0.2f}));
  EXPECT_EQ(o->default_gfx_object_id, 0x01000123u);
  EXPECT_EQ(o->word_params, (std::array<std::uint32_t, 2>{0, 0xCAFE}));
  EXPECT_EQ(r.position(), 36u);
}

TEST(AmbientSoundDesc, ContinuousExactlyWhenBaseChanceIsZero) {
  for (const auto& [chance, continuous] :
       {std::pair{0.0f, true}, {-0.0f, true}, {0.5f, false}, {1.0e-30f, false}, {-1.0f, false}}) {
    AmbientSoundDesc s;
    s.base_chance = chance;
    EXPECT_EQ(s.is_continuous(), continuous) << chance;
  }
}

TEST(SceneType, AllOnesIndexIsMinusOne) {
  // The all-ones word read as a signed index gives -1. The zero word after it leaves scenes empty.
  const std::vector<std::uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  BinReader r(bytes);
  const auto t = SceneType::read(r);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->stb_index, -1);
  EXPECT_TRUE(t->scenes.empty());
}

TEST(Region, RetailRegionDecodes) {
  const char* path = std::getenv("QUORVANE_PORTAL_DAT");
  // Skipped unless the environment names a real dat file, so this test depends on outside data.
  if (path == nullptr) GTEST_SKIP() << "QUORVANE_PORTAL_DAT is not set";
  auto dat = DatDatabase::open(path);
  ASSERT_TRUE(dat) << dat.error().to_string();
  const auto bytes = dat->get_file(0x13000000);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  BinReader r(*bytes);
  const auto g = Region::read(r);
  ASSERT_TRUE(g) << DatError(g.error()).to_string();
  EXPECT_EQ(g->id, 0x13000000u);
  EXPECT_EQ(g->region_number, 1u);
  EXPECT_GT(g->game_time.day_length, 0.0f);
  EXPECT_GT(g->game_time.days_per_year, 0u);
  EXPECT_FALSE(g->game_time.times_of_day.empty());

  ASSERT_TRUE(g->sky_info);
  ASSERT_FALSE(g->sky_info->day_groups.empty());
  const auto& objects = g->sky_info->day_groups[0].sky_objects;
  EXPECT_GE(objects.size(), 7u);
  bool has_setup = false;
  for (const auto& o : objects) {
    // The top byte of the id must be 0x01 or 0x02 unless the whole id is zero.
    const auto kind = o.default_gfx_object_id >> 24;
    EXPECT_TRUE(o.default_gfx_object_id == 0 || kind == 0x01 || kind == 0x02) << o.default_gfx_object_id;
    has_setup = has_setup || o.default_gfx_object_id == 0x02000714;
  }
  EXPECT_TRUE(has_setup);

  ASSERT_TRUE(g->region_misc);
  EXPECT_EQ(*g->region_misc, (RegionMisc{1, 0x0600127D, 0x06000261, 4, 0x01000FDE, 0x01001612}));

  // With no sound_info the count is 0, so only -1 is accepted as a scene type's index.
  const std::size_t stb_count = g->sound_info ? g->sound_info->stbs.size() : 0;
  if (g->scene_info) {
    for (const auto& t : g->scene_info->scene_types) {
      EXPECT_TRUE(t.stb_index == -1 || (t.stb_index >= 0 && static_cast<std::size_t>(t.stb_index) < stb_count));
    }
  }
  // At most 16 bytes may follow the record, and each must be zero.
  ASSERT_LE(bytes->size() - r.position(), 16u);
  for (auto i = r.position(); i < bytes->size(); ++i) EXPECT_EQ((*bytes)[i], 0);
}
