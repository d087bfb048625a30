/*
 * Tests that XpTable::unpack decodes an id and five counts followed by six lists, each holding its
 * count plus one entries, with the character level XP list read as 64-bit values. Test tables come
 * from hand-written bytes, from the small_table fixture encoded by build_xp_table, and from seeded
 * random tables, and decoding must give back the same table field for field. Failures are checked
 * through BinReadError, whose cause text and field contexts name the list whose count was bad or
 * whose bytes ran out. The last test decodes the real table from a portal DAT when an environment
 * variable points to one.
 */
#include "quorvane/dat/file_type/xp_table.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <random>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/testing/tables.hpp"

using namespace quorvane;
using quorvane::testing::build_xp_table;
using quorvane::testing::decode_prefixes;
using quorvane::testing::random_xp_table;

namespace {

// The small table: all five counts 1, two entries per list.
XpTable small_table() {
  XpTable t;
  t.id = 0x0E000018;
  t.attribute_count = t.vital_count = t.trained_skill_count = t.specialized_skill_count = 1;
  t.level_count = 1;
  t.attribute_xp_list = {0, 1000};
  t.vital_xp_list = {0, 500};
  t.trained_skill_xp_list = {0, 2000};
  t.specialized_skill_xp_list = {0, 4000};
  t.character_level_xp_list = {0, 10000};
  t.character_level_skill_credit_list = {10, 20};
  return t;
}

}  // namespace

TEST(XpTable, SmallTableByHand) {
  BinWriter w;
  w.write_u32(0x0E000018);
  for (int i = 0; i < 5; ++i) w.write_u32(1);
  // Each of the four attribute, vital and skill lists holds count + 1 = 2 u32 entries, written in
  // field order.
  for (std::uint32_t v : {0u, 1000u, 0u, 500u, 0u, 2000u, 0u, 4000u}) w.write_u32(v);
  // The character level XP list is encoded as u64 values, unlike the other lists, and its two
  // entries come from level_count 1 plus one.
  w.write_u64(0);
  w.write_u64(10000);
  w.write_u32(10);
  w.write_u32(20);
  auto table = XpTable::unpack(w.bytes());
  ASSERT_TRUE(table) << table.error().to_string();
  EXPECT_EQ(*table, small_table());
  EXPECT_EQ(table->id, XpTable::FILE_ID);
  ASSERT_EQ(table->attribute_xp_list.size(), 2u);
  EXPECT_EQ(table->attribute_xp_list[1], 1000u);
}

TEST(XpTable, LevelForXp) {
  const XpTable t = small_table();
  struct Case {
    const std::vector<std::uint32_t>* list;
    std::uint64_t xp;
    std::uint32_t level;
  };
  const std::vector<std::uint32_t> empty;
  const std::vector<std::uint32_t> above = {5, 6};
  // The cases expect the highest index whose threshold is at or below xp, or 0 when there is none:
  // 1500 is below 2000 so the level is 0, 2000 reaches index 1, and xp 4 under {5, 6} falls back
  // to 0, as does an empty list.
  const Case cases[] = {
      {&t.trained_skill_xp_list, 1500, 0},     {&t.trained_skill_xp_list, 2000, 1},
      {&t.specialized_skill_xp_list, 3999, 0}, {&t.specialized_skill_xp_list, 4000, 1},
      {&t.specialized_skill_xp_list, 1u << 31, 1},
      {&empty, 100, 0},                        {&above, 4, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(level_for_xp(*c.list, c.xp), c.level) << c.xp;
}

TEST(XpTable, CountPlusOneRules) {
  struct Case {
    std::int32_t attribute_count;
    std::uint32_t level_count;
    std::string error;  // empty: decodes
  };
  // Counts are incremented before use: -1 + 1 = 0 gives an empty list, -2 + 1 = -1 fails,
  // INT32_MAX + 1 wraps to -2147483648, unsigned 0xFFFFFFFF + 1 wraps to 0, and 0x7FFFFFFF + 1
  // asks for 2147483648 entries.
  const Case cases[] = {
      {-1, 1, ""},
      {-2, 1, "count -1 out of range of usize"},
      {std::numeric_limits<std::int32_t>::max(), 1, "count -2147483648 out of range of usize"},
      {1, 0xFFFFFFFF, ""},
      {1, 0x7FFFFFFF, "failed to fill whole buffer"},  // far more than the input holds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute_count);
    XpTable t = small_table();
    t.attribute_count = c.attribute_count;
    t.level_count = c.level_count;
    // Emptying the list keeps the expected table equal to what a count of -1 decodes to.
    if (c.attribute_count == -1) t.attribute_xp_list.clear();
    // level_count sizes both character level lists, so both must be emptied when the count wraps
    // to zero entries.
    if (c.level_count == 0xFFFFFFFF) {
      t.character_level_xp_list.clear();
      t.character_level_skill_credit_list.clear();
    }
    auto table = XpTable::unpack(build_xp_table(t));
    if (c.error.empty()) {
      ASSERT_TRUE(table) << table.error().to_string();
      EXPECT_EQ(*table, t);
      continue;
    }
    ASSERT_FALSE(table);
    const BinReadError& e = table.error().bin_read_error();
    EXPECT_EQ(e.cause_text(), c.error);
    // Only failing cases reach here, and the first context names the list whose count failed:
    // attribute_xp_list when level_count is left at 1, otherwise character_level_xp_list.
    ASSERT_FALSE(e.contexts.empty());
    EXPECT_EQ(e.contexts[0], c.level_count == 1 ? "While parsing field 'attribute_xp_list' in XpTable"
                                                : "While parsing field 'character_level_xp_list' in XpTable");
  }
}

TEST(XpTable, NegativeCountOfALaterListNamesThatList) {
  XpTable t = small_table();
  t.specialized_skill_count = -5;
  auto table = XpTable::unpack(build_xp_table(t));
  ASSERT_FALSE(table);
  // -5 + 1 = -4, and the earlier lists with valid counts decode without error, so
  // specialized_skill_xp_list is the only context.
  EXPECT_EQ(table.error().bin_read_error().cause_text(), "count -4 out of range of usize");
  EXPECT_EQ(table.error().bin_read_error().contexts,
            std::vector<std::string>{"While parsing field 'specialized_skill_xp_list' in XpTable"});
}

TEST(XpTable, GeneratedTablesDecodeToWhatWasGenerated) {
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    const XpTable expected = random_xp_table(rng);
    auto table = XpTable::unpack(build_xp_table(expected));
    ASSERT_TRUE(table) << table.error().to_string();
    EXPECT_EQ(*table, expected) << "seed " << seed;
  }
}

TEST(XpTable, EveryTruncationFailsWithFieldContext) {
  const auto bytes = build_xp_table(small_table());
  // The encoding cut short at any point is expected never to decode and to leave other_errors
  // empty.
  const auto report = decode_prefixes(bytes, &XpTable::unpack);
  EXPECT_TRUE(report.decoded.empty());
  EXPECT_TRUE(report.other_errors.empty());
  for (const char* field : {"id", "attribute_count", "vital_count", "trained_skill_count", "specialized_skill_count",
                            "level_count", "attribute_xp_list", "vital_xp_list", "trained_skill_xp_list",
                            "specialized_skill_xp_list", "character_level_xp_list",
                            "character_level_skill_credit_list"}) {
    // Taken together, the cut-short inputs must reach every field, the header counts included, and
    // each must report its own context.
    EXPECT_TRUE(report.contexts.contains(std::string("While parsing field '") + field + "' in XpTable")) << field;
  }
}

TEST(XpTable, RetailTableDecodes) {
  const char* path = std::getenv("QUORVANE_PORTAL_DAT");
  // Without a real portal DAT the test is skipped rather than failed.
  if (path == nullptr) GTEST_SKIP() << "QUORVANE_PORTAL_DAT is not set";
  auto dat = DatDatabase::open(path);
  ASSERT_TRUE(dat) << dat.error().to_string();
  auto bytes = dat->get_file(XpTable::FILE_ID);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  auto table = XpTable::unpack(*bytes);
  ASSERT_TRUE(table) << table.error().to_string();
  EXPECT_EQ(table->id, XpTable::FILE_ID);
  // The real table also keeps the count-plus-one rule for the level list.
  EXPECT_EQ(table->character_level_xp_list.size(), std::size_t{table->level_count} + 1);
}
