/*
 * Checks the character-generation table decoder from its smallest pieces up. The packed data-id
 * readers, the ObjDesc and HairStyle sub-records and read_exact_count_vec are each fed hand-laid
 * bytes. Whole tables come next: generated tables packed by build_char_gen must unpack to the same
 * value, and no strict prefix of their bytes may decode. A huge claimed count must fail on the
 * missing data. When QUORVANE_PORTAL_DAT names a DAT file, the real table is decoded and
 * sanity-checked.
 */
#include "quorvane/dat/file_type/char_gen.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/testing/tables.hpp"

using namespace quorvane;
using quorvane::testing::build_char_gen;
using quorvane::testing::decode_prefixes;
using quorvane::testing::random_char_gen;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Lays the values out as consecutive u16 words, the units the packed-id readers consume.
Bytes words(std::initializer_list<std::uint16_t> values) {
  BinWriter w;
  for (auto v : values) w.write_u16(v);
  return std::move(w).take();
}

}  // namespace

TEST(CharGen, FixedKey) {
  EXPECT_EQ(CharGen::FILE_ID, 0x0E000002u);
  EXPECT_EQ(CharGen::RESOURCE_KEY.ns, EOR_PORTAL_NAMESPACE);
  EXPECT_EQ(CharGen::RESOURCE_KEY.file_id, CharGen::FILE_ID);
}

TEST(CharGen, PackedDataIds) {
  struct Case {
    Bytes bytes;
    std::uint32_t base;
    std::uint32_t id;
    std::uint64_t size;
  };
  // A first word below 0x8000 is the whole offset and the id takes 2 bytes. Otherwise its low 14
  // bits become the high half and a second word the low half. For 0xBFFF, 0xFFFF that gives 0x3FFF
  // << 16 | 0xFFFF = 0x3FFFFFFF, and adding 0x04000000 gives 0x43FFFFFF.
  const Case cases[] = {
      {words({0x0123}), PALETTE_ID_BASE, 0x04000123, 2},
      {words({0x7FFF, 0xFFFF}), PALETTE_ID_BASE, 0x04007FFF, 2},
      {words({0x8001, 0x2345}), PALETTE_ID_BASE, 0x04012345, 4},
      {words({0xC001, 0x2345}), PALETTE_ID_BASE, 0x04012345, 4},  // bit 0x4000 ignored
      {words({0xBFFF, 0xFFFF}), PALETTE_ID_BASE, 0x43FFFFFF, 4},
      {words({0x0010}), SURFACE_TEXTURE_ID_BASE, 0x05000010, 2},
      {words({0x8002, 0x0000}), GFX_OBJ_ID_BASE, 0x01020000, 4},
  };
  for (const auto& c : cases) {
    BinReader r(c.bytes);
    // Palette cases go through read_known_type_data_id, which takes no base, so they also pin that
    // its ids land in the palette range.
    auto id = c.base == PALETTE_ID_BASE ? read_known_type_data_id(r) : read_packed_data_id(r, c.base);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, c.id);
    EXPECT_EQ(r.position(), c.size);
  }
  // The empty input and the single byte stop inside the first word. In 0x01, 0x80, 0x45 the first
  // word 0x8001 asks for a second word of which only one byte remains; each case must report end
  // of input.
  for (const Bytes& cut : {Bytes{}, Bytes{0x23}, Bytes{0x01, 0x80, 0x45}}) {
    BinReader r(cut);
    auto id = read_known_type_data_id(r);
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().is_eof());
  }
}

TEST(CharGen, ObjDescWithoutSubpalettesReadsNoPalette) {
  // At position 2: two pad bytes, a skipped byte, counts 0/1/1, one texture
  // change, one part change, pad to 16.
  const Bytes bytes = {0xAA, 0xAA, 0xEE, 0xEE, 0x99, 0x00, 0x01, 0x01, 0x03, 0x10, 0x00,
                       0x01, 0x80, 0x22, 0x11, 0x04, 0x05, 0x00, 0xEE, 0xEE};
  // Starting at 2 shows that alignment follows the reader's absolute position: two pad bytes bring
  // it to 4, and the part change ends at 18, which pads to 20. The second texture id is 0x8001,
  // 0x1122, so 0x05000000 + 0x00011122.
  BinReader r(bytes, 2);
  auto d = ObjDesc::read(r);
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(r.position(), 20u);
  EXPECT_FALSE(d->palette_id);
  EXPECT_TRUE(d->subpalettes.empty());
  EXPECT_EQ(d->texture_changes, (std::vector<ObjDesc::TextureChange>{{3, 0x05000010, 0x05011122}}));
  EXPECT_EQ(d->part_changes, (std::vector<ObjDesc::PartChange>{{4, 0x01000005}}));
}

TEST(CharGen, ObjDescSubpalettesExpandOffsetAndLength) {
  const Bytes bytes = {0x00, 0x02, 0x00, 0x00,  // skipped byte, two subpalettes
                       0x50, 0x00,              // palette 0x04000050
                       0x01, 0x80, 0x45, 0x23,  // subpalette palette 0x04012345
                       0x03, 0x00,              // offset 3, length 0
                       0x07, 0x00, 0x02, 0x10,  // palette 0x04000007, offset 2, length 16
                       0xEE, 0xEE, 0xEE, 0xEE};
  BinReader r(bytes);
  auto d = ObjDesc::read(r);
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(r.position(), 16u);
  EXPECT_EQ(d->palette_id, 0x04000050u);
  // Offset and length bytes are scaled by 8, and a length of 0 counts as 256. So offset 3 gives
  // 24, length 0 gives 2048, offset 2 gives 16 and length 16 gives 128.
  EXPECT_EQ(d->subpalettes, (std::vector<ObjDesc::Subpalette>{{0x04012345, 24, 2048}, {0x04000007, 16, 128}}));
}

TEST(CharGen, HairStyleValueIsUnalignedAndDescriptionPadded) {
  struct Case {
    std::uint8_t flag_byte;
    bool flag;
  };
  // Byte 2 expecting false shows that only a flag byte of exactly 1 reads as true.
  for (const Case c : {Case{1, true}, Case{0, false}, Case{2, false}}) {
    BinWriter w;
    w.write_u32(0x11111111);
    w.write_u8(c.flag_byte);
    w.write_u32(0x22222222);  // at +5
    for (int i = 0; i < 3; ++i) w.write_u8(0xEE);
    // At offset 12, these four zero bytes read as an ObjDesc with a zero skipped byte and three
    // zero counts, which leaves the reader at 16.
    w.write_u32(0);  // an empty description
    BinReader r(w.bytes());
    auto h = HairStyle::read(r);
    ASSERT_TRUE(h) << h.error().to_string();
    EXPECT_EQ(h->value_1, 0x11111111u);
    EXPECT_EQ(h->flag, c.flag);
    EXPECT_EQ(h->value_2, 0x22222222u);
    EXPECT_EQ(h->obj_desc, ObjDesc{});
    EXPECT_EQ(r.position(), 16u);
  }
}

TEST(CharGen, ExactCountVec) {
  // The first part change is index 1 with the single word 0x0002. The second is index 2 with
  // 0x8001, 0x0000, giving 0x01000000 + (1 << 16) = 0x01010000. Together they use all eight bytes,
  // so a third entry cannot be read.
  const Bytes bytes = {0x01, 0x02, 0x00, 0x02, 0x01, 0x80, 0x00, 0x00};
  BinReader r(bytes);
  auto changes = read_exact_count_vec<ObjDesc::PartChange>(r, 2);
  ASSERT_TRUE(changes);
  EXPECT_EQ(*changes, (std::vector<ObjDesc::PartChange>{{1, 0x01000002}, {2, 0x01010000}}));
  BinReader short_reader(bytes);
  EXPECT_FALSE(read_exact_count_vec<ObjDesc::PartChange>(short_reader, 3));
}

TEST(CharGen, GeneratedTablesDecodeToWhatWasGenerated) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 rng(seed);
    const CharGen expected = random_char_gen(rng);
    // Two or more groups make the round trip cover a map with several entries.
    ASSERT_GE(expected.heritage_groups.size(), 2u);
    auto table = CharGen::unpack(build_char_gen(expected));
    ASSERT_TRUE(table) << table.error().to_string();
    EXPECT_EQ(*table, expected) << "seed " << seed;
  }
}

TEST(CharGen, EveryTruncationFails) {
  std::mt19937 rng(7);
  const auto bytes = build_char_gen(random_char_gen(rng));
  const auto report = decode_prefixes(bytes, &CharGen::unpack);
  EXPECT_TRUE(report.decoded.empty());
  EXPECT_TRUE(report.other_errors.empty());
}

TEST(CharGen, HugeCountsFailWithoutReserving) {
  // id, 4 skipped bytes, a starter-area count of 0x3FFFFFFF and nothing else.
  const Bytes areas = {0x02, 0x00, 0x00, 0x0E, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  // The claimed count is far beyond what twelve bytes can hold. The read must fail as a short read
  // with no field context attached, rather than first reserving room for that many areas.
  auto result = CharGen::unpack(areas);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().bin_read_error().cause_text(), "failed to fill whole buffer");
  EXPECT_TRUE(result.error().bin_read_error().contexts.empty());
}

TEST(CharGen, RetailTable) {
  const char* path = std::getenv("QUORVANE_PORTAL_DAT");
  if (path == nullptr) GTEST_SKIP() << "QUORVANE_PORTAL_DAT is not set";
  auto dat = DatDatabase::open(path);
  ASSERT_TRUE(dat) << dat.error().to_string();
  auto bytes = dat->get_file(CharGen::FILE_ID);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  auto table = CharGen::unpack(*bytes);
  ASSERT_TRUE(table) << table.error().to_string();
  EXPECT_EQ(table->id, CharGen::FILE_ID);
  EXPECT_GE(table->heritage_groups.size(), 11u);
  for (const auto& area : table->starter_areas) EXPECT_FALSE(area.locations.empty()) << area.name;
  for (const auto& [key, group] : table->heritage_groups) {
    EXPECT_FALSE(group.templates.empty()) << key;
    EXPECT_FALSE(group.genders.empty()) << key;
    for (const auto& [gender_key, gender] : group.genders) {
      EXPECT_FALSE(gender.hair_style_list.empty()) << key << "/" << gender_key;
      EXPECT_FALSE(gender.eye_strip_list.empty()) << key << "/" << gender_key;
    }
  }
}
