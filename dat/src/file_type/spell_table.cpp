/*
 * Decodes the spell table resource: an id, a hash table of spell records and a hash table of spell
 * sets, each keyed by u32. Each spell record holds a run of fixed u32 fields, then a variant
 * extras block whose shape is chosen by the meta spell type read just before it, then components,
 * effects and recovery fields. The extras reader tries each variant from the same start offset
 * and, when none fits, combines all three failures into one error. Spell sets map a u32 key to
 * counted lists of spell ids.
 */
#include "quorvane/dat/file_type/spell_table.hpp"

#include "quorvane/dat/binary.hpp"

#include <fmt/format.h>

namespace quorvane {

namespace {

constexpr const char* ENCHANTMENT = "SpellExtras::Enchantment";
constexpr const char* PORTAL_SUMMON = "SpellExtras::PortalSummon";

// Builds an assertion error at the reader's current offset, quoting the guard expression that did
// not hold.
BinReadError condition_failed(const BinReader& r, const char* condition) {
  return BinReadError::assertion(r.position(), fmt::format("assertion failed: `{}`", condition));
}

ReadResult<SpellExtras::Enchantment> read_enchantment(BinReader& r, std::uint32_t meta_spell_type) {
  // The guard is checked before any byte is read, so a rejected variant consumes nothing.
  if (meta_spell_type != 1 && meta_spell_type != 12) {
    return std::unexpected(condition_failed(r, "meta_spell_type == 1 || meta_spell_type == 12"));
  }
  SpellExtras::Enchantment e;
  QV_FIELD(e.duration, r.read_u64(), "duration", ENCHANTMENT);
  QV_FIELD(e.degrade_modifier, r.read_u32(), "degrade_modifier", ENCHANTMENT);
  QV_FIELD(e.degrade_limit, r.read_u32(), "degrade_limit", ENCHANTMENT);
  return e;
}

ReadResult<SpellExtras::PortalSummon> read_portal_summon(BinReader& r, std::uint32_t meta_spell_type) {
  if (meta_spell_type != 7) return std::unexpected(condition_failed(r, "meta_spell_type == 7"));
  SpellExtras::PortalSummon p;
  QV_FIELD(p.portal_lifetime, r.read_u64(), "portal_lifetime", PORTAL_SUMMON);
  return p;
}

ReadResult<SpellExtras::None> read_none(BinReader& r, std::uint32_t meta_spell_type) {
  // Accepts exactly the types the other two variants reject, so for any meta spell type exactly
  // one of the three guards passes.
  if (meta_spell_type == 1 || meta_spell_type == 12 || meta_spell_type == 7) {
    return std::unexpected(
        condition_failed(r, "meta_spell_type != 1 && meta_spell_type != 12 && meta_spell_type != 7"));
  }
  return SpellExtras::None{};
}

// One variant's failure: its cause, then its context lines indented under
// it. Every variant starts where the extras start, which the combined error
// carries, so the variants' own positions are left out.
std::string describe_failure(std::string_view variant, const BinReadError& error) {
  // Produces, for example, "\n  PortalSummon: <cause>", followed by each context line on its own
  // line indented by four spaces.
  std::string text = fmt::format("\n  {}: {}", variant, error.cause_text());
  for (const auto& line : error.contexts) text += fmt::format("\n    {}", line);
  return text;
}

}  // namespace

ReadResult<SpellExtras> SpellExtras::read(BinReader& r, std::uint32_t meta_spell_type) {
  // Every attempt must begin here. A failed attempt may already have advanced the reader, so the
  // reader is rewound before the next attempt.
  const std::uint64_t start = r.position();

  auto enchantment = read_enchantment(r, meta_spell_type);
  if (enchantment) return SpellExtras{*enchantment};
  r.set_position(start);

  // For type 7, the Enchantment guard has already failed without reading, and this attempt reads
  // one u64 lifetime from the same offset.
  auto portal_summon = read_portal_summon(r, meta_spell_type);
  if (portal_summon) return SpellExtras{*portal_summon};
  r.set_position(start);

  auto none = read_none(r, meta_spell_type);
  if (none) return SpellExtras{*none};
  r.set_position(start);

  // Reached only when the reads of the variant whose guard passed run short. The combined error is
  // placed at the extras start and lists all three causes.
  return std::unexpected(BinReadError::custom(
      start, "no variant of SpellExtras could be read:" + describe_failure("Enchantment", enchantment.error()) +
                 describe_failure("PortalSummon", portal_summon.error()) +
                 describe_failure("None", none.error())));
}

ReadResult<SpellBase> SpellBase::read(BinReader& r) {
  SpellBase s;
  QV_FIELD(s.name, read_obfuscated_string(r), "name", "SpellBase");
  // Both strings are followed by padding to a four-byte boundary before the next field is read.
  r.align4();
  QV_FIELD(s.description, read_obfuscated_string(r), "description", "SpellBase");
  r.align4();
  QV_FIELD(s.school, r.read_u32(), "school", "SpellBase");
  QV_FIELD(s.icon_id, r.read_u32(), "icon_id", "SpellBase");
  QV_FIELD(s.category, r.read_u32(), "category", "SpellBase");
  QV_FIELD(s.bitfield, r.read_u32(), "bitfield", "SpellBase");
  QV_FIELD(s.base_mana, r.read_u32(), "base_mana", "SpellBase");
  QV_FIELD(s.base_range_constant, r.read_u32(), "base_range_constant", "SpellBase");
  QV_FIELD(s.base_range_mod, r.read_u32(), "base_range_mod", "SpellBase");
  QV_FIELD(s.power, r.read_u32(), "power", "SpellBase");
  QV_FIELD(s.spell_economy_mod, r.read_u32(), "spell_economy_mod", "SpellBase");
  QV_FIELD(s.formula_version, r.read_u32(), "formula_version", "SpellBase");
  QV_FIELD(s.component_loss, r.read_u32(), "component_loss", "SpellBase");
  // Must be read before extras, because the extras reader branches on it.
  QV_FIELD(s.meta_spell_type, r.read_u32(), "meta_spell_type", "SpellBase");
  QV_FIELD(s.meta_spell_id, r.read_u32(), "meta_spell_id", "SpellBase");
  QV_FIELD(s.extras, SpellExtras::read(r, s.meta_spell_type), "extras", "SpellBase");
  QV_FIELD(s.raw_components, (read_array<std::uint32_t, 8>(r)), "raw_components", "SpellBase");
  QV_FIELD(s.caster_effect, r.read_u32(), "caster_effect", "SpellBase");
  QV_FIELD(s.target_effect, r.read_u32(), "target_effect", "SpellBase");
  QV_FIELD(s.fizzle_effect, r.read_u32(), "fizzle_effect", "SpellBase");
  QV_FIELD(s.recovery_interval, r.read_u64(), "recovery_interval", "SpellBase");
  QV_FIELD(s.recovery_amount, r.read_u32(), "recovery_amount", "SpellBase");
  QV_FIELD(s.display_order, r.read_u32(), "display_order", "SpellBase");
  QV_FIELD(s.non_component_target_type, r.read_u32(), "non_component_target_type", "SpellBase");
  QV_FIELD(s.mana_mod, r.read_u32(), "mana_mod", "SpellBase");
  return s;
}

ReadResult<SpellSetTiers> SpellSetTiers::read(BinReader& r) {
  SpellSetTiers t;
  QV_FIELD(t.spell_count, r.read_i32(), "spell_count", "SpellSetTiers");
  // A negative stored count becomes a negative_count error at the current offset and passes
  // through QV_FIELD like any other read failure. Otherwise exactly spell_count u32 ids are read.
  auto spells = t.spell_count < 0 ? ReadResult<std::vector<std::uint32_t>>(
                                        std::unexpected(negative_count(r.position(), t.spell_count)))
                                  : read_values<std::uint32_t>(r, static_cast<std::uint64_t>(t.spell_count));
  QV_FIELD(t.spells, std::move(spells), "spells", "SpellSetTiers");
  return t;
}

ReadResult<SpellSet> SpellSet::read(BinReader& r) {
  SpellSet s;
  QV_FIELD(s.tiers, read_hash_table(r, [&] { return r.read_u32(); }, [&] { return SpellSetTiers::read(r); }),
           "tiers", "SpellSet");
  return s;
}

ReadResult<SpellTable> SpellTable::read(BinReader& r) {
  SpellTable t;
  QV_FIELD(t.id, r.read_u32(), "id", "SpellTable");
  // Spells are read in full before spell sets begin, because the two tables are stored back to
  // back.
  QV_FIELD(t.spells, read_hash_table(r, [&] { return r.read_u32(); }, [&] { return SpellBase::read(r); }),
           "spells", "SpellTable");
  QV_FIELD(t.spell_sets, read_hash_table(r, [&] { return r.read_u32(); }, [&] { return SpellSet::read(r); }),
           "spell_sets", "SpellTable");
  return t;
}

Result<SpellTable> SpellTable::unpack(std::span<const std::uint8_t> bytes) {
  return unpack_resource(bytes, &SpellTable::read);
}

}  // namespace quorvane
