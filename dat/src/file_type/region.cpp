/*
 * Parses a region resource: an id, a number, a version, a name, eight landscape words, a 256-word
 * landscape table, the game time and a parts mask. The sky, sound and scene sections follow next,
 * each only when its mask bit is set. Terrain comes next and is always present, then region misc
 * when its bit is set. Each nested list is a u32 count followed by elements read through
 * read_list, bounded by the minimum-size constants. Some readers realign to 4 bytes after fixed
 * blocks or doubles.
 */
#include "quorvane/dat/file_type/region.hpp"

#include "quorvane/dat/binary.hpp"

namespace quorvane {

namespace {

// Smallest stored size of each list element, bounding what a count may reserve.
constexpr std::size_t SKY_OBJECT_SIZE = 9 * 4;
// Six words per sky entry.
constexpr std::size_t SKY_ENTRY_SIZE = 6 * 4;
// Eleven words plus the count word of an empty entry list.
constexpr std::size_t MIN_SKY_TIME_SIZE = 11 * 4 + 4;
// A chance, an empty aligned name, and the two list counts.
constexpr std::size_t MIN_DAY_GROUP_SIZE = 4 + 4 + 4 + 4;
constexpr std::size_t AMBIENT_SOUND_SIZE = 5 * 4;
// An STB id and an empty sound count.
constexpr std::size_t MIN_STB_SIZE = 4 + 4;
constexpr std::size_t MIN_SCENE_TYPE_SIZE = 4 + 4;
// An empty aligned name, the type word and an empty index count.
constexpr std::size_t MIN_TERRAIN_TYPE_SIZE = 4 + 4 + 4;
constexpr std::size_t WORD_PAIR_SIZE = 2 * 4;
constexpr std::size_t SURFACE_ENTRY_SIZE = 11 * 4;

// Shared by the three word-pair lists in TerrainDesc.
ReadResult<std::vector<TerrainDesc::WordPair>> read_word_pairs(BinReader& r) {
  QV_TRY(const std::uint32_t count, r.read_u32());
  return read_list(r, count, WORD_PAIR_SIZE, [&]() -> ReadResult<TerrainDesc::WordPair> {
    QV_TRY(const auto words, (read_array<std::uint32_t, 2>(r)));
    return TerrainDesc::WordPair{words[0], words[1]};
  });
}

}  // namespace

ReadResult<SkyObject> SkyObject::read(BinReader& r) {
  SkyObject o;
  QV_TRY(o.float_params, (read_array<float, 6>(r)));
  QV_TRY(o.default_gfx_object_id, r.read_u32());
  QV_TRY(o.word_params, (read_array<std::uint32_t, 2>(r)));
  r.align4();
  return o;
}

// The eleven fixed words come first, then the counted list of six-word entries.
ReadResult<SkyTimeOfDay> SkyTimeOfDay::read(BinReader& r) {
  SkyTimeOfDay t;
  QV_TRY(t.words, (read_array<std::uint32_t, 11>(r)));
  r.align4();
  QV_TRY(const std::uint32_t count, r.read_u32());
  QV_TRY(t.entries, read_list(r, count, SKY_ENTRY_SIZE, [&]() -> ReadResult<std::array<std::uint32_t, 6>> {
    QV_TRY(const auto entry, (read_array<std::uint32_t, 6>(r)));
    r.align4();
    return entry;
  }));
  return t;
}

ReadResult<DayGroup> DayGroup::read(BinReader& r) {
  DayGroup g;
  QV_TRY(g.chance, r.read_f32());
  QV_TRY(g.name, read_aligned_pstring(r));
  QV_TRY(const std::uint32_t object_count, r.read_u32());
  QV_TRY(g.sky_objects, read_list(r, object_count, SKY_OBJECT_SIZE, [&] { return SkyObject::read(r); }));
  QV_TRY(const std::uint32_t time_count, r.read_u32());
  QV_TRY(g.sky_times, read_list(r, time_count, MIN_SKY_TIME_SIZE, [&] { return SkyTimeOfDay::read(r); }));
  return g;
}

ReadResult<SkyDesc> SkyDesc::read(BinReader& r) {
  SkyDesc s;
  QV_TRY(s.tick_size, r.read_f64());
  QV_TRY(s.light_tick_size, r.read_f64());
  // The two doubles are followed by a realignment before the day-group count.
  r.align4();
  QV_TRY(const std::uint32_t count, r.read_u32());
  QV_TRY(s.day_groups, read_list(r, count, MIN_DAY_GROUP_SIZE, [&] { return DayGroup::read(r); }));
  return s;
}

ReadResult<AmbientSoundDesc> AmbientSoundDesc::read(BinReader& r) {
  AmbientSoundDesc s;
  QV_TRY(s.s_type, r.read_u32());
  QV_TRY(s.volume, r.read_f32());
  QV_TRY(s.base_chance, r.read_f32());
  QV_TRY(s.min_rate, r.read_f32());
  QV_TRY(s.max_rate, r.read_f32());
  return s;
}

ReadResult<AmbientSTBDesc> AmbientSTBDesc::read(BinReader& r) {
  AmbientSTBDesc d;
  QV_TRY(d.stb_id, r.read_u32());
  QV_TRY(const std::uint32_t count, r.read_u32());
  QV_TRY(d.sounds, read_list(r, count, AMBIENT_SOUND_SIZE, [&] { return AmbientSoundDesc::read(r); }));
  return d;
}

ReadResult<SoundDesc> SoundDesc::read(BinReader& r) {
  SoundDesc d;
  QV_TRY(const std::uint32_t count, r.read_u32());
  QV_TRY(d.stbs, read_list(r, count, MIN_STB_SIZE, [&] { return AmbientSTBDesc::read(r); }));
  return d;
}

ReadResult<SceneType> SceneType::read(BinReader& r) {
  SceneType t;
  // The STB index is read as signed, unlike the unsigned counts around it.
  QV_TRY(t.stb_index, r.read_i32());
  QV_TRY(const std::uint32_t count, r.read_u32());
  QV_TRY(t.scenes, read_values<std::uint32_t>(r, count));
  return t;
}

ReadResult<SceneDesc> SceneDesc::read(BinReader& r) {
  SceneDesc d;
  QV_TRY(const std::uint32_t count, r.read_u32());
  QV_TRY(d.scene_types, read_list(r, count, MIN_SCENE_TYPE_SIZE, [&] { return SceneType::read(r); }));
  return d;
}

ReadResult<TerrainType> TerrainType::read(BinReader& r) {
  TerrainType t;
  QV_TRY(t.name, read_aligned_pstring(r));
  QV_TRY(t.type_word, r.read_u32());
  QV_TRY(const std::uint32_t count, r.read_u32());
  QV_TRY(t.indices, read_values<std::uint32_t>(r, count));
  return t;
}

ReadResult<TerrainDesc> TerrainDesc::read(BinReader& r) {
  TerrainDesc d;
  QV_TRY(const std::uint32_t type_count, r.read_u32());
  QV_TRY(d.terrain_types, read_list(r, type_count, MIN_TERRAIN_TYPE_SIZE, [&] { return TerrainType::read(r); }));
  QV_TRY(d.surface_word_a, r.read_u32());
  QV_TRY(d.surface_word_b, r.read_u32());
  QV_TRY(d.surface_pairs_1, read_word_pairs(r));
  QV_TRY(d.surface_pairs_2, read_word_pairs(r));
  QV_TRY(d.surface_pairs_3, read_word_pairs(r));
  QV_TRY(const std::uint32_t entry_count, r.read_u32());
  QV_TRY(d.surface_entries, read_list(r, entry_count, SURFACE_ENTRY_SIZE,
                                      [&] { return read_array<std::uint32_t, 11>(r); }));
  return d;
}

ReadResult<RegionMisc> RegionMisc::read(BinReader& r) {
  RegionMisc m;
  QV_TRY(m.version, r.read_u32());
  QV_TRY(m.game_map_id, r.read_u32());
  QV_TRY(m.autotest_map_id, r.read_u32());
  QV_TRY(m.autotest_map_size, r.read_u32());
  QV_TRY(m.clear_cell_id, r.read_u32());
  QV_TRY(m.clear_monster_id, r.read_u32());
  return m;
}

ReadResult<Region> Region::read(BinReader& r) {
  Region g;
  QV_TRY(g.id, r.read_u32());
  QV_TRY(g.region_number, r.read_u32());
  QV_TRY(g.version, r.read_u32());
  QV_TRY(g.name, read_aligned_pstring(r));
  // The landscape table has a fixed 256 words with no stored count.
  QV_TRY(g.landscape_values, (read_array<std::uint32_t, 8>(r)));
  QV_TRY(g.landscape_table, (read_array<std::uint32_t, 256>(r)));
  QV_TRY(g.game_time, GameTime::read(r));
  QV_TRY(g.parts_mask, r.read_u32());
  // The order sky, sound, scene, terrain, misc must match the byte layout; a mask bit set without
  // its section misreads everything after it.
  if (g.parts_mask & HasSkyInfo) {
    QV_TRY(g.sky_info, SkyDesc::read(r));
  }
  if (g.parts_mask & HasSoundInfo) {
    QV_TRY(g.sound_info, SoundDesc::read(r));
  }
  if (g.parts_mask & HasSceneInfo) {
    QV_TRY(g.scene_info, SceneDesc::read(r));
  }
  // Terrain is read whatever the mask holds.
  QV_TRY(g.terrain_info, TerrainDesc::read(r));
  if (g.parts_mask & HasRegionMisc) {
    QV_TRY(g.region_misc, RegionMisc::read(r));
  }
  return g;
}

Result<Region> Region::unpack(std::span<const std::uint8_t> bytes) { return unpack_resource(bytes, Region::read); }

}  // namespace quorvane
