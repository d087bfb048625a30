// JSON forms of the singleton game tables.

#include "decoders.hpp"
#include "json_records.hpp"
#include "quorvane/dat/file_type/spell_table.hpp"

namespace qv {

// The extras records are written with their own fields. QV_JSON_AS then writes a SpellExtras
// through its `value.value` member, not as a record with fields of its own.
QV_JSON_RECORD(SpellExtras::Enchantment, duration, degrade_modifier, degrade_limit)
QV_JSON_RECORD(SpellExtras::PortalSummon, portal_lifetime)
QV_JSON_EMPTY_RECORD(SpellExtras::None)
QV_JSON_AS(SpellExtras, value.value)
QV_JSON_RECORD(SpellBase, name, description, school, icon_id, category, bitfield, base_mana, base_range_constant,
               base_range_mod, power, spell_economy_mod, formula_version, component_loss, meta_spell_type,
               meta_spell_id, extras, raw_components, caster_effect, target_effect, fizzle_effect,
               recovery_interval, recovery_amount, display_order, non_component_target_type, mana_mod)
QV_JSON_RECORD(SpellSetTiers, spell_count, spells)
QV_JSON_RECORD(SpellSet, tiers)
QV_JSON_RECORD(SpellTable, id, spells, spell_sets)

std::vector<RecordDecoder> table_decoders() {
  // The entry names the record, its JSON name and its kind. Unlike the palette's entry, it is tied
  // to the one id SpellTable::FILE_ID.
  return {
      {"SpellTable", "spell_table", DatFileType::Table, SpellTable::FILE_ID, decode_record<SpellTable>},
  };
}

}  // namespace qv
