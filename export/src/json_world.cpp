// JSON forms of the world records: terrain, the region with its calendar,
// scenes, animations, motion tables, particle emitters and physics scripts.

#include "record_families.hpp"
#include "json_records.hpp"
#include "quorvane/dat/file_type/animation.hpp"
#include "quorvane/dat/file_type/game_time.hpp"
#include "quorvane/dat/file_type/motion_kinematics.hpp"
#include "quorvane/dat/file_type/motion_table.hpp"
#include "quorvane/dat/file_type/object_desc.hpp"
#include "quorvane/dat/file_type/particle_emitter.hpp"
#include "quorvane/dat/file_type/physics_script.hpp"
#include "quorvane/dat/file_type/region.hpp"
#include "quorvane/dat/file_type/scene.hpp"
#include "quorvane/dat/landblock.hpp"

namespace quorvane {

// Heights are numbers on a grid, not a byte payload: written as a list.
template <>
struct JsonRecord<CellLandblock> {
  // CellLandblock has only a name and write, with no fields list or read. It therefore cannot be
  // read back through json_read's from_json.
  static constexpr std::string_view name = "CellLandblock";
  static void write(ValueWriter& out, const CellLandblock& value) {
    // The plain fields go through the field macro; height is kept apart because it needs the
    // number-list form.
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(QUORVANE_JSON_FIELD, id, has_objects, terrain))
    out.member("height");
    // Each height byte becomes one JSON integer, so the grid shows as a list of numbers rather
    // than as a hex string.
    write_number_list(out, value.height);
  }
};

QUORVANE_JSON_RECORD(TimeOfDay, start, is_night, name)
QUORVANE_JSON_RECORD(Season, start, name)
QUORVANE_JSON_RECORD(GameTime, zero_time_of_year, zero_year, day_length, days_per_year, year_spec, times_of_day,
               days_of_week, seasons)
QUORVANE_JSON_RECORD(SkyObject, float_params, default_gfx_object_id, word_params)
QUORVANE_JSON_RECORD(SkyTimeOfDay, words, entries)
QUORVANE_JSON_RECORD(DayGroup, chance, name, sky_objects, sky_times)
QUORVANE_JSON_RECORD(SkyDesc, tick_size, light_tick_size, day_groups)
QUORVANE_JSON_RECORD(AmbientSoundDesc, s_type, volume, base_chance, min_rate, max_rate)
QUORVANE_JSON_RECORD(AmbientSTBDesc, stb_id, sounds)
QUORVANE_JSON_RECORD(SoundDesc, stbs)
QUORVANE_JSON_RECORD(SceneType, stb_index, scenes)
QUORVANE_JSON_RECORD(SceneDesc, scene_types)
QUORVANE_JSON_RECORD(TerrainType, name, type_word, indices)
QUORVANE_JSON_RECORD(TerrainDesc, terrain_types, surface_word_a, surface_word_b, surface_pairs_1, surface_pairs_2,
               surface_pairs_3, surface_entries)
QUORVANE_JSON_RECORD(RegionMisc, version, game_map_id, autotest_map_id, autotest_map_size, clear_cell_id,
               clear_monster_id)
// The landscape words are kept as read; the two that hold f32 bits are
// written as the floats they are, the others as integers.
template <>
struct JsonRecord<Region> {
  // Region also has only a write and no read, so it too is a dump-only form.
  static constexpr std::string_view name = "Region";
  static void write(ValueWriter& out, const Region& value) {
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(QUORVANE_JSON_FIELD, id, region_number, version, name))
    out.member("landscape_values");
    // landscape_values is written one element at a time so that individual slots can take a
    // different JSON form.
    out.begin_array();
    for (std::size_t i = 0; i < value.landscape_values.size(); ++i) {
      // Only the indices LANDSCAPE_FLOAT_A and LANDSCAPE_FLOAT_B go through landscape_float and
      // write_float; every other slot is written as the stored integer. The word itself is
      // unchanged, and only its JSON form differs.
      if (i == Region::LANDSCAPE_FLOAT_A || i == Region::LANDSCAPE_FLOAT_B) write_float(out, value.landscape_float(i));
      else write_value(out, value.landscape_values[i]);
    }
    // This closes the landscape_values array before the remaining fields are added to the Region
    // object.
    out.end();
    // The later fields follow the array in this order, so the output keys run id, region_number,
    // version, name, landscape_values, then these.
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(QUORVANE_JSON_FIELD, landscape_table, game_time, parts_mask, sky_info,
                                             sound_info, scene_info, terrain_info, region_misc))
  }
};

// Scene holds a list of ObjectDesc, so ObjectDesc is declared first.
QUORVANE_JSON_RECORD(ObjectDesc, object_id, frame, scalars, words)
QUORVANE_JSON_RECORD(Scene, id, objects)

QUORVANE_JSON_RECORD(Animation, id, flags, num_parts, num_frames, pos_frames, part_frames)
QUORVANE_JSON_RECORD(AnimData, words)
QUORVANE_JSON_RECORD(MotionData, bitfield, flags, anims, velocity, omega)
QUORVANE_JSON_RECORD(MotionTable, id, default_style, style_defaults, cycles, modifiers, links)
QUORVANE_JSON_RECORD(MotionCommandKinematics, velocity, omega)
QUORVANE_JSON_RECORD(MotionTableKinematics, id, default_style, cycles)
QUORVANE_JSON_RECORD(MotionKinematics, magic, version, setup_defaults, tables)

QUORVANE_JSON_RECORD(ParticleEmitter, id, reserved, emitter_type, particle_type, gfx_obj_id, hw_gfx_obj_id, birthrate,
               max_particles, initial_particles, total_particles, total_seconds, lifespan, lifespan_rand, offset_dir,
               min_offset, max_offset, a, min_a, max_a, b, min_b, max_b, c, min_c, max_c, start_scale, final_scale,
               scale_rand, start_trans, final_trans, trans_rand, is_parent_local)
QUORVANE_JSON_RECORD(PhysicsScriptData, start_time, hook)
QUORVANE_JSON_RECORD(PhysicsScript, id, script_data)

std::vector<RecordDecoder> world_decoders() {
  // MotionKinematics has an empty file type, unlike every other entry here, so it is not tied to
  // any DatFileType. No entry in this family fills the file-id slot, and the family lists no
  // encoders.
  return {
      {"CellLandblock", "landblock", DatFileType::Landblock, {}, unpack_record<CellLandblock>},
      {"Region", "region", DatFileType::Region, {}, unpack_record<Region>},
      {"Scene", "scene", DatFileType::Scene, {}, unpack_record<Scene>},
      {"Animation", "animation", DatFileType::Animation, {}, unpack_record<Animation>},
      {"MotionTable", "motion_table", DatFileType::MotionTable, {}, unpack_record<MotionTable>},
      {"MotionKinematics", "motion_kinematics", {}, {}, unpack_record<MotionKinematics>},
      {"ParticleEmitter", "particle_emitter", DatFileType::ParticleEmitter, {}, unpack_record<ParticleEmitter>},
      {"PhysicsScript", "physics_script", DatFileType::PhysicsScript, {}, unpack_record<PhysicsScript>},
  };
}

}  // namespace quorvane
