/*
 * Checks SpellTable decoding against hand-written bytes, the testing builder and random tables.
 * The extras record that follows a spell's meta_spell_id depends on meta_spell_type: types 1 and
 * 12 read a 16-byte Enchantment, 7 an 8-byte PortalSummon, and any other type nothing. Other tests
 * cover spell-set tiers, whose stored spell_count is kept apart from the spell list, and a
 * repeated spell id. They also cover the field contexts and per-variant listing that a truncated
 * or bad input reports.
 */
#include "quorvane/dat/file_type/spell_table.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <limits>
#include <random>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/testing/tables.hpp"

using namespace quorvane;
using quorvane::testing::build_spell_table;
using quorvane::testing::decode_prefixes;
using quorvane::testing::random_spell_table;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One spell of `meta_spell_type` with every field distinct, in a table.
SpellTable one_spell_table(std::uint32_t meta_spell_type, SpellExtras extras) {
  SpellBase s;
  s.name = "Flame";
  s.description = "Burns.";
  s.school = 1;
  s.icon_id = 0x06001234;
  s.meta_spell_type = meta_spell_type;
  s.extras = extras;
  s.raw_components = {11, 12, 13, 14, 15, 16, 17, 18};
  s.recovery_interval = 0x3FF0000000000000;  // 1.0 as a double; bits kept as stored
  s.mana_mod = 0xFFFFFFFF;
  SpellTable t;
  t.id = SpellTable::FILE_ID;
  // Stored under id 42, which other tests read back with spells.at(42).
  t.spells[42] = s;
  return t;
}

// Returns the index-th context of a failed result. Contexts run from the innermost field outwards,
// and at throws if there are fewer.
const std::string& context(const Result<SpellTable>& result, std::size_t index) {
  return result.error().bin_read_error().contexts.at(index);
}

}  // namespace

TEST(SpellTable, EmptyTable) {
  // The little-endian id 0x0E00000E, then two zero u16s (the first being the spell count), then a
  // zero spell-set count.
  const Bytes bytes = {0x0E, 0x00, 0x00, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0};
  auto table = SpellTable::unpack(bytes);
  ASSERT_TRUE(table) << table.error().to_string();
  EXPECT_EQ(table->id, 0x0E00000Eu);
  EXPECT_EQ(table->id, SpellTable::FILE_ID);
  EXPECT_TRUE(table->spells.empty());
  EXPECT_TRUE(table->spell_sets.empty());
}

// Laid out by hand: the scrambled name, its single pad byte, and a spell of
// type 3 whose components follow meta_spell_id directly.
TEST(SpellTable, SpellLayoutByHand) {
  BinWriter w;
  w.write_u32(SpellTable::FILE_ID);
  w.write_u16(1);
  w.write_u16(1);
  w.write_u32(7);                                               // spell id; the name starts at 12
  w.write_u16(5);                                               // "Hello" with nibbles exchanged
  for (std::uint8_t b : {0x84, 0x56, 0xC6, 0xC6, 0xF6}) w.write_u8(b);
  w.write_u8(0xEE);                                             // pad: 12 + 2 + 5 = 19 -> 20
  // These 2 + 2 bytes end at 24, already a multiple of four, so the description takes no pad byte.
  w.write_u16(2);                                               // description "é!"
  w.write_u8(0x9E);
  w.write_u8(0x12);
  for (std::uint32_t v = 100; v < 111; ++v) w.write_u32(v);     // school .. component_loss
  w.write_u32(3);                                               // meta_spell_type: no extras
  w.write_u32(0xABCD);                                          // meta_spell_id
  for (std::uint32_t v = 200; v < 208; ++v) w.write_u32(v);     // raw_components
  w.write_u32(300);
  w.write_u32(301);
  w.write_u32(302);
  // recovery_interval is a raw u64 and must come back bit for bit.
  w.write_u64(0x0123456789ABCDEF);
  // recovery_amount, display_order, non_component_target_type and mana_mod, in the order of the
  // truncation list below; mana_mod reads back 306.
  for (std::uint32_t v = 303; v < 307; ++v) w.write_u32(v);
  w.write_u32(0);                                               // no spell sets
  w.write_u32(0xDEADBEEF);                                      // trailing bytes are ignored

  auto table = SpellTable::unpack(w.bytes());
  ASSERT_TRUE(table) << table.error().to_string();
  const SpellBase& s = table->spells.at(7);
  EXPECT_EQ(s.name, "Hello");
  EXPECT_EQ(s.description, "é!");
  EXPECT_EQ(s.school, 100u);
  EXPECT_EQ(s.component_loss, 110u);
  EXPECT_EQ(s.meta_spell_id, 0xABCDu);
  EXPECT_EQ(s.extras, SpellExtras{SpellExtras::None{}});
  EXPECT_EQ(s.raw_components, (std::array<std::uint32_t, 8>{200, 201, 202, 203, 204, 205, 206, 207}));
  EXPECT_EQ(s.fizzle_effect, 302u);
  EXPECT_EQ(s.recovery_interval, 0x0123456789ABCDEFu);
  EXPECT_EQ(s.mana_mod, 306u);
}

TEST(SpellTable, ExtrasFollowMetaSpellType) {
  struct Case {
    std::uint32_t type;
    SpellExtras extras;
    std::size_t extras_size;
  };
  const Case cases[] = {
      {1, {SpellExtras::Enchantment{0x4059000000000000, 0xBF800000, 7}}, 16},
      {12, {SpellExtras::Enchantment{1, 2, 3}}, 16},
      {7, {SpellExtras::PortalSummon{0x7FF8000000000001}}, 8},  // a NaN's bits survive
      {3, {SpellExtras::None{}}, 0},
      {0xFFFFFFFF, {SpellExtras::None{}}, 0},
  };
  // The size of the same spell with no extras; each case must add exactly its extras' size to it.
  const std::size_t base_size = build_spell_table(one_spell_table(3, {SpellExtras::None{}})).size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const SpellTable expected = one_spell_table(c.type, c.extras);
    const Bytes bytes = build_spell_table(expected);
    EXPECT_EQ(bytes.size(), base_size + c.extras_size);
    auto table = SpellTable::unpack(bytes);
    ASSERT_TRUE(table) << table.error().to_string();
    EXPECT_EQ(*table, expected);
  }
}

TEST(SpellTable, EnchantmentCutInsideDurationListsEveryVariant) {
  const Bytes full = build_spell_table(one_spell_table(1, {SpellExtras::Enchantment{1, 2, 3}}));
  // The extras are 16 bytes before the last 68 (components and fields 20-27)
  // and the 4-byte empty set table.
  const std::size_t extras_start = full.size() - 4 - 68 - 16;
  // The cut ends five bytes into the 16-byte extras, so Enchantment fails partway while the other
  // variants fail their type checks.
  auto result = SpellTable::unpack(std::span(full).first(extras_start + 5));
  ASSERT_FALSE(result);
  ASSERT_EQ(result.error().kind(), DatError::Kind::BinRead);
  const BinReadError& e = result.error().bin_read_error();
  // The error is placed at the start of the extras, not at the cut, and carries two contexts,
  // innermost first.
  EXPECT_EQ(e.position, extras_start);
  ASSERT_EQ(e.contexts.size(), 2u);
  EXPECT_EQ(context(result, 0), "While parsing field 'extras' in SpellBase");
  EXPECT_EQ(context(result, 1), "While parsing field 'spells' in SpellTable");
  // The message lists why each variant failed, in the order they were tried: Enchantment, then
  // PortalSummon, then None.
  const std::string& listing = e.message;
  const auto at = [&](std::string_view text) { return listing.find(text); };
  ASSERT_NE(at("Enchantment: failed to fill whole buffer"), std::string::npos) << listing;
  ASSERT_NE(at("While parsing field 'duration' in SpellExtras::Enchantment"), std::string::npos) << listing;
  ASSERT_NE(at("PortalSummon: assertion failed: `meta_spell_type == 7`"), std::string::npos) << listing;
  ASSERT_NE(at("None: assertion failed: `meta_spell_type != 1 && meta_spell_type != 12 && meta_spell_type != 7`"),
            std::string::npos)
      << listing;
  EXPECT_LT(at("Enchantment:"), at("PortalSummon:"));
  EXPECT_LT(at("PortalSummon:"), at("None:"));
}

TEST(SpellTable, SpellSetTiers) {
  SpellTable t;
  t.id = SpellTable::FILE_ID;
  // A tier with count 0 and no spells must survive the round trip as an empty list.
  t.spell_sets[5].tiers[0] = {0, {}};
  t.spell_sets[5].tiers[1] = {3, {10, 20, 30}};
  auto table = SpellTable::unpack(build_spell_table(t));
  ASSERT_TRUE(table) << table.error().to_string();
  EXPECT_EQ(*table, t);
  EXPECT_TRUE(table->spell_sets.at(5).tiers.at(0).spells.empty());
}

TEST(SpellTable, TierCounts) {
  struct Case {
    std::int32_t count;
    std::string error;
  };
  const Case cases[] = {
      {-1, "count -1 out of range of usize"},
      {std::numeric_limits<std::int32_t>::min(), "count -2147483648 out of range of usize"},
      {0x7FFFFFFF, "failed to fill whole buffer"},  // far more than the input holds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    SpellTable t;
    // The builder writes the count as given, followed by the two spells, so the count and the list
    // disagree.
    t.spell_sets[1].tiers[2] = {c.count, {1, 2}};
    auto result = SpellTable::unpack(build_spell_table(t));
    ASSERT_FALSE(result);
    const BinReadError& e = result.error().bin_read_error();
    // Negative counts fail with a range error. The largest positive count fails as end of input,
    // because the input runs out first.
    EXPECT_EQ(e.cause_text(), c.error);
    EXPECT_EQ(e.contexts, (std::vector<std::string>{"While parsing field 'spells' in SpellSetTiers",
                                                     "While parsing field 'tiers' in SpellSet",
                                                     "While parsing field 'spell_sets' in SpellTable"}));
  }
}

TEST(SpellTable, RepeatedSpellIdKeepsTheLastEntry) {
  BinWriter w;
  const Bytes one = build_spell_table(one_spell_table(3, {}));
  // Header says two spells; the same spell bytes twice under one id, the
  // second with another school.
  const Bytes spell(one.begin() + 12, one.end() - 4);
  Bytes second = spell;
  second[16] = 9;  // school: after "Flame" (2 + 5 + pad 1) and "Burns." (2 + 6)
  w.write_u32(SpellTable::FILE_ID);
  w.write_u16(2);
  w.write_u16(0);
  w.write_u32(42);
  w.write_bytes(spell);
  // The same id 42 again, so the second record must replace the first.
  w.write_u32(42);
  w.write_bytes(second);
  w.write_u32(0);
  auto table = SpellTable::unpack(w.bytes());
  ASSERT_TRUE(table) << table.error().to_string();
  ASSERT_EQ(table->spells.size(), 1u);
  EXPECT_EQ(table->spells.at(42).school, 9u);
}

TEST(SpellTable, GeneratedTablesDecodeToWhatWasGenerated) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 rng(seed);
    const SpellTable expected = random_spell_table(rng);
    auto table = SpellTable::unpack(build_spell_table(expected));
    ASSERT_TRUE(table) << table.error().to_string();
    EXPECT_EQ(*table, expected) << "seed " << seed;
  }
}

TEST(SpellTable, EveryTruncationFailsWithFieldContext) {
  // Spell 42 with PortalSummon, spell 43 with Enchantment, and a tier listing both, so the
  // prefixes cut through each kind of record.
  SpellTable t = one_spell_table(7, {SpellExtras::PortalSummon{5}});
  t.spells[43] = one_spell_table(12, {SpellExtras::Enchantment{1, 2, 3}}).spells.at(42);
  t.spell_sets[1].tiers[1] = {2, {42, 43}};
  const Bytes bytes = build_spell_table(t);
  const auto report = decode_prefixes(bytes, &SpellTable::unpack);
  EXPECT_TRUE(report.decoded.empty());
  EXPECT_TRUE(report.other_errors.empty());
  std::vector<std::string> expected = {
      "While parsing field 'id' in SpellTable",
      "While parsing field 'spells' in SpellTable",
      "While parsing field 'spell_sets' in SpellTable",
      "While parsing field 'tiers' in SpellSet",
      "While parsing field 'spell_count' in SpellSetTiers",
      "While parsing field 'spells' in SpellSetTiers",
  };
  for (const char* field :
       {"name", "description", "school", "icon_id", "category", "bitfield", "base_mana", "base_range_constant",
        "base_range_mod", "power", "spell_economy_mod", "formula_version", "component_loss", "meta_spell_type",
        "meta_spell_id", "extras", "raw_components", "caster_effect", "target_effect", "fizzle_effect",
        "recovery_interval", "recovery_amount", "display_order", "non_component_target_type", "mana_mod"}) {
    expected.push_back(fmt::format("While parsing field '{}' in SpellBase", field));
  }
  for (const auto& line : expected) EXPECT_TRUE(report.contexts.contains(line)) << line;
}

TEST(SpellTable, RetailTableDecodes) {
  const char* path = std::getenv("QUORVANE_PORTAL_DAT");
  // Skipped unless QUORVANE_PORTAL_DAT is set. When it is, the real table must decode with at
  // least one spell.
  if (path == nullptr) GTEST_SKIP() << "QUORVANE_PORTAL_DAT is not set";
  auto dat = DatDatabase::open(path);
  ASSERT_TRUE(dat) << dat.error().to_string();
  auto bytes = dat->get_file(SpellTable::FILE_ID);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  auto table = SpellTable::unpack(*bytes);
  ASSERT_TRUE(table) << table.error().to_string();
  EXPECT_EQ(table->id, SpellTable::FILE_ID);
  EXPECT_FALSE(table->spells.empty());
}
