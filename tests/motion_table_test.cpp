/*
 * Tests decoding of motion tables and their motion-data maps: header fields, style defaults,
 * cycles keyed by style and motion, entry padding and flags, and failure on truncated or lying
 * input. Bytes written by hand with put_entry check layout details, while kit-generated tables
 * check the whole decoder against the kit's builder.
 */
#include <gtest/gtest.h>

#include <random>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/file_type/motion_table.hpp"
#include "quorvane/dat/graphics.hpp"
#include "quorvane/testing/tables.hpp"
#include "quorvane/testing/world.hpp"

using namespace quorvane;
namespace kit = quorvane::testing;

namespace {

// One motion-data entry with no anims: key, count 0, bitfield, flags, one
// padding byte (the key sits on a 4-byte boundary), then the vectors.
void put_entry(BinWriter& w, std::uint32_t key, std::uint8_t bitfield, std::uint8_t flags,
               std::optional<Vector3> velocity, std::optional<Vector3> omega) {
  w.write_u32(key);
  w.write_u8(0);
  w.write_u8(bitfield);
  w.write_u8(flags);
  w.write_u8(0xEE);  // padding, not examined
  if (velocity) write_vector3(w, *velocity);
  if (omega) write_vector3(w, *omega);
}

}  // namespace

TEST(MotionTable, CycleLookupsByStyleAndMotion) {
  BinWriter w;
  // Id, default style, and one style default that pairs 0x8000003D with 0x45000005.
  for (std::uint32_t v : {0x09000001u, 0x8000003Du, 1u, 0x8000003Du, 0x45000005u}) w.write_u32(v);
  w.write_u32(4);  // cycles
  put_entry(w, 0x003D0005, 0, 0x01, Vector3{1, 0, 0}, {});
  put_entry(w, 0x003D0007, 0, 0x01, Vector3{2.5f, 0, 0}, {});
  put_entry(w, 0x003D000E, 0, 0x02, {}, Vector3{0, 0, -1.5f});
  put_entry(w, 0x003D000D, 0, 0x02, {}, Vector3{0, 0, 1.5f});
  w.write_u32(0);  // modifiers
  w.write_u32(0);  // links
  const auto t = MotionTable::unpack(w.bytes());
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->id, 0x09000001u);
  EXPECT_EQ(t->style_defaults, (std::map<std::uint32_t, std::uint32_t>{{0x8000003D, 0x45000005}}));
  const auto cycle = [&](std::uint32_t motion) -> const MotionData& {
    // In 32-bit unsigned arithmetic the shift drops the style's top bits: 0x8000003D << 16 is
    // 0x003D0000, plus motion 5 gives 0x003D0005.
    return t->cycles.at((t->default_style << 16) + motion);
  };
  EXPECT_EQ(cycle(5).velocity, (Vector3{1, 0, 0}));
  EXPECT_FALSE(cycle(5).omega);
  EXPECT_EQ(cycle(7).velocity, (Vector3{2.5f, 0, 0}));
  EXPECT_EQ(cycle(14).omega, (Vector3{0, 0, -1.5f}));
  EXPECT_FALSE(cycle(14).velocity);
  EXPECT_EQ(cycle(13).omega, (Vector3{0, 0, 1.5f}));
  EXPECT_TRUE(t->modifiers.empty());
  EXPECT_TRUE(t->links.empty());
}

TEST(MotionDataMap, EntryLayoutPaddingAndFlags) {
  // Flags 0x03 with no anims: 4 + 3 + 1 + 12 + 12 = 32 bytes; unknown flag
  // bits are dropped and bitfield is kept; a repeated key keeps the last.
  BinWriter w;
  w.write_u32(2);
  put_entry(w, 7, 0xAB, 0xF3, Vector3{1, 2, 3}, Vector3{4, 5, 6});
  ASSERT_EQ(w.position(), 4u + 32u);
  put_entry(w, 7, 0xCD, 0x00, {}, {});
  BinReader r(w.bytes());
  const auto map = parse_motion_data_map(r);
  ASSERT_TRUE(map);
  EXPECT_EQ(r.position(), w.bytes().size());
  ASSERT_EQ(map->size(), 1u);
  // The second entry has the same key and replaced the first.
  EXPECT_EQ(map->at(7).bitfield, 0xCD);

  // The first entry alone.
  auto one = w.bytes();
  // A count of 1 parses only the first entry, which ends at 4 + 32 = 36.
  one[0] = 1;
  BinReader r1(one);
  const auto single = parse_motion_data_map(r1);
  ASSERT_TRUE(single);
  const auto& m = single->at(7);
  // Flags 0xF3 keep only the two known bits.
  EXPECT_EQ(m.flags, MotionData::HAS_VELOCITY | MotionData::HAS_OMEGA);
  EXPECT_EQ(m.bitfield, 0xAB);
  EXPECT_EQ(m.velocity, (Vector3{1, 2, 3}));
  EXPECT_EQ(m.omega, (Vector3{4, 5, 6}));
  EXPECT_EQ(r1.position(), 36u);
}

TEST(MotionData, PaddingFollowsTheAbsolutePosition) {
  // Read at position 2, the three header bytes end at 5: three padding bytes.
  const std::vector<std::uint8_t> bytes = {0xAA, 0xAA, 1, 0x11, 0, 0xFF, 0xFF, 0xFF,
                                           1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
  // From absolute position 2: count 1, bitfield 0x11, flags 0 so no vectors, padding up to offset
  // 8, then one anim of four u32 words.
  BinReader r(bytes, 2);
  const auto m = MotionData::read(r);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->anims.size(), 1u);
  EXPECT_EQ(m->anims[0].words, (std::array<std::uint32_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(r.position(), bytes.size());
}

TEST(MotionTable, GeneratedTablesDecodeExactly) {
  for (unsigned seed = 0; seed < 30; ++seed) {
    std::mt19937 rng(seed);
    const auto t = kit::random_motion_table(rng);
    EXPECT_EQ(MotionTable::unpack(kit::build_motion_table(t)), t);
  }
}

TEST(MotionTable, TruncationAndLyingCountsFail) {
  std::mt19937 rng(2);
  MotionTable t;
  // A table with a non-empty link list makes the prefixes reach link parsing as well.
  do t = kit::random_motion_table(rng);
  while (t.links.empty() || t.links.begin()->second.empty());
  const auto bytes = kit::build_motion_table(t);
  const auto report = kit::decode_prefixes(bytes, MotionTable::unpack);
  EXPECT_TRUE(report.decoded.empty());
  EXPECT_TRUE(report.other_errors.empty());

  for (const std::size_t count_at : {8u, 12u}) {  // style-default count, cycle count
    BinWriter w;
    // Six zero words form a minimal table; one count is then set to 0xFFFFFFFF.
    for (std::uint32_t v : {0x09000001u, 0u, 0u, 0u, 0u, 0u}) w.write_u32(v);
    auto lying = std::move(w).take();
    lying[count_at] = lying[count_at + 1] = lying[count_at + 2] = lying[count_at + 3] = 0xFF;
    const auto result = MotionTable::unpack(lying);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().bin_read_error().is_eof());
  }
}
