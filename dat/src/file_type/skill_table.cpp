/*
 * Decodes the skill table resource: an id followed by a hash table of skill records keyed by u32
 * skill id. Each record carries two texts, costs, flags, a nested formula and three doubles. After
 * the stored table is read, a fixed list of retired weapon skills is merged in, so lookups by
 * those ids succeed even when the file omits them, while records the file does hold take
 * precedence.
 */
#include "quorvane/dat/file_type/skill_table.hpp"

#include "quorvane/dat/binary.hpp"

#include <fmt/format.h>

namespace quorvane {

namespace {

// The weapon skills retired from the game, completed after reading: id,
// name, the formula's two attributes and its divisor `z`.
struct RetiredSkill {
  std::uint32_t id;
  const char* name;
  std::uint32_t attr1;
  std::uint32_t attr2;
  std::int32_t z;
};

constexpr RetiredSkill RETIRED_SKILLS[] = {
    {1, "Axe", 1, 4, 3},      {2, "Bow", 4, 0, 2},    {3, "Crossbow", 4, 0, 2},      {4, "Dagger", 3, 4, 3},
    {5, "Mace", 1, 4, 3},     {9, "Spear", 1, 4, 3},  {10, "Staff", 1, 4, 3},        {11, "Sword", 1, 4, 3},
    {12, "Thrown Weapon", 4, 0, 2}, {13, "Unarmed Combat", 1, 4, 3},
};

// Builds a placeholder record from one row. For example, the Axe row gives name "Axe", description
// "Retired skill: Axe", and a formula with attr1 1, attr2 4 and z 3, with w, x and y fixed at 0, 1
// and 0. Fields not set here keep SkillBase's defaults.
SkillBase retired_skill(const RetiredSkill& row) {
  SkillBase s;
  s.name = row.name;
  s.description = fmt::format("Retired skill: {}", row.name);
  s.formula = SkillFormula{.w = 0, .x = 1, .y = 0, .z = row.z, .attr1 = row.attr1, .attr2 = row.attr2};
  s.category = 1;
  s.chargen_use = 1;
  s.min_level = 1;
  return s;
}

}  // namespace

ReadResult<SkillFormula> SkillFormula::read(BinReader& r) {
  SkillFormula f;
  QV_FIELD(f.w, r.read_i32(), "w", "SkillFormula");
  QV_FIELD(f.x, r.read_i32(), "x", "SkillFormula");
  QV_FIELD(f.y, r.read_i32(), "y", "SkillFormula");
  QV_FIELD(f.z, r.read_i32(), "z", "SkillFormula");
  QV_FIELD(f.attr1, r.read_u32(), "attr1", "SkillFormula");
  QV_FIELD(f.attr2, r.read_u32(), "attr2", "SkillFormula");
  return f;
}

ReadResult<SkillBase> SkillBase::read(BinReader& r) {
  SkillBase s;
  // Description comes before name in the stored layout; swapping these two reads would exchange
  // the texts.
  QV_FIELD(s.description, read_aligned_pstring(r), "description", "SkillBase");
  QV_FIELD(s.name, read_aligned_pstring(r), "name", "SkillBase");
  QV_FIELD(s.icon_id, r.read_u32(), "icon_id", "SkillBase");
  QV_FIELD(s.trained_cost, r.read_i32(), "trained_cost", "SkillBase");
  QV_FIELD(s.specialized_cost, r.read_i32(), "specialized_cost", "SkillBase");
  QV_FIELD(s.category, r.read_u32(), "category", "SkillBase");
  QV_FIELD(s.chargen_use, r.read_u32(), "chargen_use", "SkillBase");
  QV_FIELD(s.min_level, r.read_u32(), "min_level", "SkillBase");
  // The formula is read inline as six four-byte fields, four signed and then two unsigned.
  QV_FIELD(s.formula, SkillFormula::read(r), "formula", "SkillBase");
  QV_FIELD(s.upper_bound, r.read_f64(), "upper_bound", "SkillBase");
  QV_FIELD(s.lower_bound, r.read_f64(), "lower_bound", "SkillBase");
  QV_FIELD(s.learn_mod, r.read_f64(), "learn_mod", "SkillBase");
  return s;
}

ReadResult<SkillTable> SkillTable::read(BinReader& r) {
  SkillTable t;
  QV_FIELD(t.id, r.read_u32(), "id", "SkillTable");
  QV_FIELD(t.skill_base_hash,
           read_hash_table(r, [&] { return r.read_u32(); }, [&] { return SkillBase::read(r); }),
           "skill_base_hash", "SkillTable");
  // try_emplace adds a retired row only for an id that is absent from the stored table, so a
  // record read from the file is never overwritten.
  for (const auto& row : RETIRED_SKILLS) {
    t.skill_base_hash.try_emplace(row.id, retired_skill(row));
  }
  return t;
}

Result<SkillTable> SkillTable::unpack(std::span<const std::uint8_t> bytes) {
  return unpack_resource(bytes, &SkillTable::read);
}

}  // namespace quorvane
