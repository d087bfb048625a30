/*
 * Checks SkillTable decoding against hand-laid bytes, the testing builder and random tables. After
 * reading the data, the decoder fills in each RETIRED skill id the data does not hold, with the
 * fixed values expect_retired checks. Any id the data does hold is left as read. Other tests
 * collect the field contexts of every truncated prefix and, when an environment variable names a
 * portal database, decode its real table.
 */
#include "quorvane/dat/file_type/skill_table.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/testing/tables.hpp"

using namespace quorvane;
using quorvane::testing::build_skill_table;
using quorvane::testing::decode_prefixes;
using quorvane::testing::random_skill_table;

namespace {

// The name, formula attributes and z value that one filled-in retired skill is expected to carry.
struct RetiredRow {
  std::uint32_t id;
  std::string name;
  std::uint32_t attr1;
  std::uint32_t attr2;
  std::int32_t z;
};

const std::vector<RetiredRow> RETIRED = {
    {1, "Axe", 1, 4, 3},    {2, "Bow", 4, 0, 2},    {3, "Crossbow", 4, 0, 2},      {4, "Dagger", 3, 4, 3},
    {5, "Mace", 1, 4, 3},   {9, "Spear", 1, 4, 3},  {10, "Staff", 1, 4, 3},        {11, "Sword", 1, 4, 3},
    {12, "Thrown Weapon", 4, 0, 2},                 {13, "Unarmed Combat", 1, 4, 3},
};

// A skill counts as filled in only if every field matches these fixed values, so a decoded skill
// that merely shares a retired name fails here.
void expect_retired(const SkillBase& s, const RetiredRow& row) {
  SCOPED_TRACE(row.name);
  EXPECT_EQ(s.name, row.name);
  EXPECT_EQ(s.description, "Retired skill: " + row.name);
  EXPECT_EQ(s.formula, (SkillFormula{0, 1, 0, row.z, row.attr1, row.attr2}));
  EXPECT_EQ(s.category, 1u);
  EXPECT_EQ(s.chargen_use, 1u);
  EXPECT_EQ(s.min_level, 1u);
  EXPECT_EQ(s.icon_id, 0u);
  EXPECT_EQ(s.trained_cost, 0);
  EXPECT_EQ(s.specialized_cost, 0);
  EXPECT_EQ(s.upper_bound, 0.0);
  EXPECT_EQ(s.lower_bound, 0.0);
  EXPECT_EQ(s.learn_mod, 0.0);
}

// Every field set here differs from a filled-in retired skill, so an id held in the data can be
// told apart from one the decoder filled in.
SkillBase named(std::string name) {
  SkillBase s;
  s.name = std::move(name);
  s.description = "held in the data";
  s.trained_cost = 4;
  s.formula = {1, 2, 3, 4, 5, 6};
  s.learn_mod = 2.5;
  return s;
}

}  // namespace

// Laid out by hand: description before name, each a u16 length, the text
// and two pad bytes.
TEST(SkillTable, OneSkillByHand) {
  BinWriter w;
  w.write_u32(0x0E000004);
  w.write_u16(1);
  w.write_u16(2);
  // Skill id 1 is also the retired Axe id, so the data's entry must win over the fill-in.
  w.write_u32(1);
  for (const char* text : {"Desc", "Name"}) {
    w.write_u16(4);
    w.write_bytes(std::span(reinterpret_cast<const std::uint8_t*>(text), 4));
    w.write_u16(0);
  }
  // icon_id 100, trained_cost 8 and specialized_cost 16 come first, as the checks below show. The
  // six zero words that follow decode to an all-zero SkillFormula.
  for (std::uint32_t v : {100u, 8u, 16u, 1u, 1u, 1u}) w.write_u32(v);
  for (int i = 0; i < 6; ++i) w.write_u32(0);
  // Three doubles, the last of which decodes as learn_mod 1.0.
  w.write(0.0);
  w.write(0.0);
  w.write(1.0);

  auto table = SkillTable::unpack(w.bytes());
  ASSERT_TRUE(table) << table.error().to_string();
  EXPECT_EQ(table->id, SkillTable::FILE_ID);
  const SkillBase& s = table->skill_base_hash.at(1);
  EXPECT_EQ(s.name, "Name");
  EXPECT_EQ(s.description, "Desc");
  EXPECT_EQ(s.icon_id, 100u);
  EXPECT_EQ(s.trained_cost, 8);
  EXPECT_EQ(s.specialized_cost, 16);
  EXPECT_EQ(s.formula, SkillFormula{});
  EXPECT_EQ(s.learn_mod, 1.0);
  // RETIRED[7] is Sword, id 11, which the data does not hold.
  expect_retired(table->skill_base_hash.at(11), RETIRED[7]);
  EXPECT_EQ(table->skill_base_hash.size(), 10u);  // skill 1 from the data, nine retired
}

TEST(SkillTable, EmptyTableHoldsExactlyTheRetiredSkills) {
  SkillTable t;
  t.id = SkillTable::FILE_ID;
  auto table = SkillTable::unpack(build_skill_table(t));
  ASSERT_TRUE(table) << table.error().to_string();
  ASSERT_EQ(table->skill_base_hash.size(), RETIRED.size());
  for (const auto& row : RETIRED) expect_retired(table->skill_base_hash.at(row.id), row);
}

TEST(SkillTable, HeldRetiredIdIsLeftUntouched) {
  SkillTable t;
  // Id 5 is the retired Mace and id 6 is not retired, and both come from the data. The result has
  // 11 skills: these two plus the nine other retired ids.
  t.skill_base_hash[5] = named("Maße");
  t.skill_base_hash[6] = named("Melee Defense");
  auto table = SkillTable::unpack(build_skill_table(t));
  ASSERT_TRUE(table) << table.error().to_string();
  EXPECT_EQ(table->skill_base_hash.at(5), t.skill_base_hash.at(5));
  EXPECT_EQ(table->skill_base_hash.at(6), t.skill_base_hash.at(6));
  EXPECT_EQ(table->skill_base_hash.size(), 11u);
  for (const auto& row : RETIRED) {
    if (row.id != 5) expect_retired(table->skill_base_hash.at(row.id), row);
  }
}

TEST(SkillTable, GeneratedTablesDecodeToWhatWasGenerated) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const SkillTable expected = random_skill_table(rng);
    auto table = SkillTable::unpack(build_skill_table(expected));
    ASSERT_TRUE(table) << table.error().to_string();
    for (const auto& [id, skill] : expected.skill_base_hash) EXPECT_EQ(table->skill_base_hash.at(id), skill);
    for (const auto& [id, skill] : table->skill_base_hash) {
      if (expected.skill_base_hash.contains(id)) continue;
      // Any decoded id the generator did not make must be one of the retired rows, filled in
      // exactly.
      const auto row = std::find_if(RETIRED.begin(), RETIRED.end(), [&](const auto& r) { return r.id == id; });
      ASSERT_NE(row, RETIRED.end()) << "unexpected skill " << id;
      expect_retired(skill, *row);
    }
  }
}

TEST(SkillTable, EveryTruncationFailsWithFieldContext) {
  SkillTable t;
  // A non-ASCII name, so some prefixes end inside a multi-byte character.
  t.skill_base_hash[20] = named("Ünïcode — skill");
  const auto bytes = build_skill_table(t);
  // decode_prefixes decodes every strict prefix. No prefix may decode, other_errors must stay
  // empty, and the read-error contexts of all prefixes are gathered into one set.
  const auto report = decode_prefixes(bytes, &SkillTable::unpack);
  EXPECT_TRUE(report.decoded.empty());
  EXPECT_TRUE(report.other_errors.empty());
  std::vector<std::string> expected = {
      "While parsing field 'id' in SkillTable",
      "While parsing field 'skill_base_hash' in SkillTable",
      "While parsing field 'formula' in SkillBase",
  };
  for (const char* field : {"description", "name", "icon_id", "trained_cost", "specialized_cost", "category",
                            "chargen_use", "min_level", "upper_bound", "lower_bound", "learn_mod"}) {
    expected.push_back(fmt::format("While parsing field '{}' in SkillBase", field));
  }
  for (const char* field : {"w", "x", "y", "z", "attr1", "attr2"}) {
    expected.push_back(fmt::format("While parsing field '{}' in SkillFormula", field));
  }
  // Each field of the table, skill and formula must appear in some prefix's contexts, so a cut
  // anywhere names the field where reading stopped.
  for (const auto& line : expected) EXPECT_TRUE(report.contexts.contains(line)) << line;
}

TEST(SkillTable, RetailTableDecodes) {
  const char* path = std::getenv("QUORVANE_PORTAL_DAT");
  // Skipped unless QUORVANE_PORTAL_DAT names a portal database. When it does, every retired id
  // must be present after decoding, either from the data or filled in.
  if (path == nullptr) GTEST_SKIP() << "QUORVANE_PORTAL_DAT is not set";
  auto dat = DatDatabase::open(path);
  ASSERT_TRUE(dat) << dat.error().to_string();
  auto bytes = dat->get_file(SkillTable::FILE_ID);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  auto table = SkillTable::unpack(*bytes);
  ASSERT_TRUE(table) << table.error().to_string();
  EXPECT_EQ(table->id, SkillTable::FILE_ID);
  for (const auto& row : RETIRED) EXPECT_TRUE(table->skill_base_hash.contains(row.id)) << row.name;
}
