// JSON forms of the singleton game tables.

#include "record_families.hpp"
#include "json_records.hpp"
#include "quorvane/dat/file_type/char_gen.hpp"
#include "quorvane/dat/file_type/chat_pose_table.hpp"
#include "quorvane/dat/file_type/skill_table.hpp"
#include "quorvane/dat/file_type/spell_table.hpp"
#include "quorvane/dat/file_type/xp_table.hpp"

namespace quorvane {

// The three SpellExtras alternatives are declared first, so QUORVANE_JSON_AS can give SpellExtras
// the JSON form of its value.value member. None is an empty record, and a monostate alternative is
// read only from null. Nested records come before the records holding them throughout this file:
// ObjDesc's Subpalette, TextureChange and PartChange precede ObjDesc, which precedes HairStyle,
// EyeStrip, FaceStrip and CharacterGenGender, and these precede HeritageGroup and CharGen.
// Map-valued fields are read back from objects whose keys must be plain decimal integers, as the
// writer gives them.
QUORVANE_JSON_RECORD(SpellExtras::Enchantment, duration, degrade_modifier, degrade_limit)
QUORVANE_JSON_RECORD(SpellExtras::PortalSummon, portal_lifetime)
QUORVANE_JSON_EMPTY_RECORD(SpellExtras::None)
QUORVANE_JSON_AS(SpellExtras, value.value)
QUORVANE_JSON_RECORD(SpellBase, name, description, school, icon_id, category, bitfield, base_mana, base_range_constant,
               base_range_mod, power, spell_economy_mod, formula_version, component_loss, meta_spell_type,
               meta_spell_id, extras, raw_components, caster_effect, target_effect, fizzle_effect,
               recovery_interval, recovery_amount, display_order, non_component_target_type, mana_mod)
QUORVANE_JSON_RECORD(SpellSetTiers, spell_count, spells)
QUORVANE_JSON_RECORD(SpellSet, tiers)
QUORVANE_JSON_RECORD(SpellTable, id, spells, spell_sets)

QUORVANE_JSON_RECORD(SkillFormula, w, x, y, z, attr1, attr2)
QUORVANE_JSON_RECORD(SkillBase, description, name, icon_id, trained_cost, specialized_cost, category, chargen_use,
               min_level, formula, upper_bound, lower_bound, learn_mod)
QUORVANE_JSON_RECORD(SkillTable, id, skill_base_hash)

QUORVANE_JSON_RECORD(XpTable, id, attribute_count, vital_count, trained_skill_count, specialized_skill_count, level_count,
               attribute_xp_list, vital_xp_list, trained_skill_xp_list, specialized_skill_xp_list,
               character_level_xp_list, character_level_skill_credit_list)

QUORVANE_JSON_RECORD(ChatEmoteData, my_emote, other_emote)
QUORVANE_JSON_RECORD(ChatPoseTable, id, chat_pose_hash, chat_emote_hash)

QUORVANE_JSON_RECORD(ObjDesc::Subpalette, palette_id, offset, length)
QUORVANE_JSON_RECORD(ObjDesc::TextureChange, part_index, first_texture_id, second_texture_id)
QUORVANE_JSON_RECORD(ObjDesc::PartChange, part_index, gfx_obj_id)
QUORVANE_JSON_RECORD(ObjDesc, palette_id, subpalettes, texture_changes, part_changes)
QUORVANE_JSON_RECORD(StarterLocation, id, frame)
QUORVANE_JSON_RECORD(StarterArea, name, locations)
QUORVANE_JSON_RECORD(CharacterTemplate, name, values, u32_list_1, u32_list_2)
QUORVANE_JSON_RECORD(HairStyle, value_1, flag, value_2, obj_desc)
QUORVANE_JSON_RECORD(EyeStrip, value_1, value_2, obj_desc_1, obj_desc_2)
QUORVANE_JSON_RECORD(FaceStrip, value, obj_desc)
QUORVANE_JSON_RECORD(Gear, name, value_1, value_2)
QUORVANE_JSON_RECORD(CharacterGenGender, name, values, obj_desc, u32_list_1, hair_style_list, u32_list_2, eye_strip_list,
               face_strip_list_1, face_strip_list_2, gear_list_1, gear_list_2, gear_list_3, gear_list_4, u32_list_3)
QUORVANE_JSON_RECORD(HeritageGroup, name, values, u32_list_1, u32_list_2, triple_list, templates, genders)
QUORVANE_JSON_RECORD(CharGen, id, starter_areas, heritage_groups)

std::vector<RecordDecoder> table_decoders() {
  // All five tables share DatFileType::Table, so the fourth slot holds each class's FILE_ID to
  // pick the one file that holds that table. No encoder list is given for these tables.
  return {
      {"CharGen", "char_gen", DatFileType::Table, CharGen::FILE_ID, unpack_record<CharGen>},
      {"SkillTable", "skill_table", DatFileType::Table, SkillTable::FILE_ID, unpack_record<SkillTable>},
      {"ChatPoseTable", "chat_pose_table", DatFileType::Table, ChatPoseTable::FILE_ID, unpack_record<ChatPoseTable>},
      {"SpellTable", "spell_table", DatFileType::Table, SpellTable::FILE_ID, unpack_record<SpellTable>},
      {"XpTable", "xp_table", DatFileType::Table, XpTable::FILE_ID, unpack_record<XpTable>},
  };
}

}  // namespace quorvane
