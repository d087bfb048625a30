/*
 * Builds byte images of dat records for tests, and generates random records to feed those
 * builders. Each build_* function hands a fresh BinWriter to a lambda through encode, and its
 * put_* helpers append fields in a fixed layout. Nested lists go through put_counted, which writes
 * a u32 count before the elements. The random_* functions take every value from one caller-owned
 * std::mt19937 in a fixed draw order, so the same seed gives the same record and therefore the
 * same bytes. Optional parts are written only when present, and the generators set presence bits
 * and masks to match the optionals they fill.
 */
#include "quorvane/testing/world.hpp"

#include <string>
#include <string_view>

#include "quorvane/dat/binary.hpp"
#include "quorvane/testing/wire.hpp"
#include "quorvane/dat/text.hpp"

namespace quorvane::testing {

namespace {

// ---- Wire helpers -----------------------------------------------------------------

void put_u8(BinWriter& w, std::uint8_t v) { w.write_u8(v); }
void put_u32(BinWriter& w, std::uint32_t v) { w.write_u32(v); }
void put_i32(BinWriter& w, std::int32_t v) { w.write_i32(v); }
void put_f32(BinWriter& w, float v) { w.write_f32(v); }
void put_f64(BinWriter& w, double v) { w.write(v); }

template <class T>
void put_all(BinWriter& w, const T& values) {
  // Each element goes out through the write overload picked by its type, with no count before it,
  // so the reader must already know the length, as it does for the fixed-size std::array fields
  // passed here.
  for (const auto v : values) w.write(v);
}





// A u32 count, then each element.
template <class T, class F>
void put_counted(BinWriter& w, const std::vector<T>& items, F&& put_one) {
  // The size is cast to u32, so the written count matches the element count only below 2^32
  // elements.
  put_u32(w, static_cast<std::uint32_t>(items.size()));
  for (const auto& item : items) put_one(item);
}

void put_hook(BinWriter& w, const AnimationHook& h) {
  put_u32(w, h.hook_type);
  put_u32(w, h.hook_param);
  // The payload is written raw with no length prefix, so a reader has to work out its size from
  // hook_type alone (compare HOOK_PAYLOAD_BYTES and the variable type 5 case below).
  w.write_bytes(h.payload);
}

void put_animation_frame(BinWriter& w, const AnimationFrame& f) {
  // One frame goes out per entry in f.frames, with no count before them. Whoever reads this record
  // must already know the part count, so f.frames.size() has to equal the animation's num_parts.
  for (const auto& frame : f.frames) put_frame(w, frame);
  put_counted(w, f.hooks, [&](const AnimationHook& h) { put_hook(w, h); });
}

template <class F>
std::vector<std::uint8_t> encode(F&& put) {
  BinWriter w;
  put(w);
  return std::move(w).take();
}

// ---- Records ----------------------------------------------------------------------

void put_game_time(BinWriter& w, const GameTime& g) {
  put_f64(w, g.zero_time_of_year);
  put_u32(w, g.zero_year);
  put_f32(w, g.day_length);
  put_u32(w, g.days_per_year);
  put_aligned_text(w, g.year_spec);
  put_counted(w, g.times_of_day, [&](const TimeOfDay& t) {
    put_f32(w, t.start);
    // The bool takes a full u32 word, 1 for night and 0 otherwise.
    put_u32(w, t.is_night ? 1 : 0);
    put_aligned_text(w, t.name);
  });
  put_counted(w, g.days_of_week, [&](const std::string& name) { put_aligned_text(w, name); });
  put_counted(w, g.seasons, [&](const Season& s) {
    put_u32(w, s.start);
    put_aligned_text(w, s.name);
  });
}

void put_sky(BinWriter& w, const SkyDesc& s) {
  put_f64(w, s.tick_size);
  put_f64(w, s.light_tick_size);
  // Each pad(w) here sits at a fixed spot in the layout: after the two doubles, after each sky
  // object, after each sky time's words and after each six-word entry. Moving or dropping one
  // shifts every later field.
  pad(w);
  put_counted(w, s.day_groups, [&](const DayGroup& g) {
    put_f32(w, g.chance);
    put_aligned_text(w, g.name);
    put_counted(w, g.sky_objects, [&](const SkyObject& o) {
      put_all(w, o.float_params);
      put_u32(w, o.default_gfx_object_id);
      put_all(w, o.word_params);
      pad(w);
    });
    put_counted(w, g.sky_times, [&](const SkyTimeOfDay& t) {
      put_all(w, t.words);
      pad(w);
      // Entries are fixed arrays of six words, each followed by a pad call.
      put_counted(w, t.entries, [&](const std::array<std::uint32_t, 6>& e) {
        put_all(w, e);
        pad(w);
      });
    });
  });
}

void put_sound(BinWriter& w, const SoundDesc& s) {
  put_counted(w, s.stbs, [&](const AmbientSTBDesc& stb) {
    put_u32(w, stb.stb_id);
    put_counted(w, stb.sounds, [&](const AmbientSoundDesc& a) {
      put_u32(w, a.s_type);
      put_f32(w, a.volume);
      put_f32(w, a.base_chance);
      put_f32(w, a.min_rate);
      put_f32(w, a.max_rate);
    });
  });
}

void put_scene_desc(BinWriter& w, const SceneDesc& s) {
  put_counted(w, s.scene_types, [&](const SceneType& t) {
    put_i32(w, t.stb_index);
    put_counted(w, t.scenes, [&](std::uint32_t id) { put_u32(w, id); });
  });
}

void put_terrain(BinWriter& w, const TerrainDesc& t) {
  put_counted(w, t.terrain_types, [&](const TerrainType& type) {
    put_aligned_text(w, type.name);
    put_u32(w, type.type_word);
    put_counted(w, type.indices, [&](std::uint32_t i) { put_u32(w, i); });
  });
  put_u32(w, t.surface_word_a);
  put_u32(w, t.surface_word_b);
  // The three pair lists always go out in this order, each with its own u32 count.
  for (const auto* pairs : {&t.surface_pairs_1, &t.surface_pairs_2, &t.surface_pairs_3}) {
    put_counted(w, *pairs, [&](const TerrainDesc::WordPair& p) {
      put_u32(w, p.first);
      put_u32(w, p.second);
    });
  }
  // Each surface entry is eleven words with no inner count, after the outer count.
  put_counted(w, t.surface_entries, [&](const std::array<std::uint32_t, 11>& e) { put_all(w, e); });
}

void put_object_desc(BinWriter& w, const ObjectDesc& d) {
  put_u32(w, d.object_id);
  put_frame(w, d.frame);
  put_all(w, d.scalars);
  put_all(w, d.words);
}

void put_motion_data_map(BinWriter& w, const MotionDataMap& map) {
  put_u32(w, static_cast<std::uint32_t>(map.size()));
  for (const auto& [key, m] : map) {
    put_u32(w, key);
    // The anim count is narrowed to one byte, so more than 255 anims would wrap; any_motion_data
    // makes at most 3.
    put_u8(w, static_cast<std::uint8_t>(m.anims.size()));
    put_u8(w, m.bitfield);
    // Bit 0x01 marks a velocity and 0x02 an omega. Both are taken from which optionals are set,
    // not from m.flags. The vectors below follow in the same order, and only when present.
    put_u8(w, static_cast<std::uint8_t>((m.velocity ? 0x01 : 0) | (m.omega ? 0x02 : 0)));
    pad(w);
    for (const auto& a : m.anims) put_all(w, a.words);
    if (m.velocity) put_vector3(w, *m.velocity);
    if (m.omega) put_vector3(w, *m.omega);
  }
}

// ---- Random values ----------------------------------------------------------------

std::uint32_t any_u32(std::mt19937& rng) { return static_cast<std::uint32_t>(rng()); }

std::uint32_t below(std::mt19937& rng, std::uint32_t bound) {
  // bound must be at least 1, because the range is inclusive: below(rng, 2) gives 0 or 1, while
  // bound 0 would wrap to the whole u32 range.
  return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(rng);
}

bool coin(std::mt19937& rng) { return below(rng, 2) == 1; }

// Kept to a finite range, so no NaN or infinity appears, and float equality after a round trip
// stays meaningful.
float any_f32(std::mt19937& rng) { return std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(rng); }

double any_f64(std::mt19937& rng) { return std::uniform_real_distribution<double>(-1.0e6, 1.0e6)(rng); }

Vector3 any_vector3(std::mt19937& rng) { return {any_f32(rng), any_f32(rng), any_f32(rng)}; }

Frame any_frame(std::mt19937& rng) {
  return {any_vector3(rng), {any_f32(rng), any_f32(rng), any_f32(rng), any_f32(rng)}};
}

template <class T, std::size_t N>
std::array<T, N> any_words(std::mt19937& rng) {
  std::array<T, N> out;
  for (auto& v : out) {
    if constexpr (std::is_floating_point_v<T>) {
      // Floating T takes any_f32's range of ±1000; integer T takes a raw engine draw truncated to
      // T.
      v = any_f32(rng);
    } else {
      v = static_cast<T>(rng());
    }
  }
  return out;
}

// Names of 0 to 9 characters, some with windows-1252 letters beyond ASCII,
// so the padding after them takes every length.
std::string any_name(std::mt19937& rng) {
  static constexpr std::string_view LETTERS[] = {"a", "b", "Q", "z", " ", "é", "ß", "7"};
  std::string out;
  // The length counts picks from LETTERS, not bytes, so a name with non-ASCII letters may be
  // longer in bytes.
  const std::uint32_t length = below(rng, 10);
  for (std::uint32_t i = 0; i < length; ++i) out += LETTERS[below(rng, std::size(LETTERS))];
  return out;
}

template <class F>
auto some(std::mt19937& rng, std::uint32_t max_count, F&& make) {
  // The count is drawn first, anywhere in [0, max_count], so empty lists do occur. Elements are
  // default-constructed and then filled by make() in order, which keeps the draw sequence fixed
  // for a seed.
  std::vector<decltype(make())> out(below(rng, max_count + 1));
  for (auto& item : out) item = make();
  return out;
}

// Payload length of each fixed-length hook type (type 5 is variable).
constexpr std::uint8_t HOOK_PAYLOAD_BYTES[27] = {0, 4, 4, 28, 0, 0, 4, 16, 12, 16, 12, 16, 8, 40,
                                                 4, 4, 4, 0,  4, 8, 12, 16, 12, 8, 12, 4, 40};

MotionData any_motion_data(std::mt19937& rng) {
  MotionData m;
  m.bitfield = static_cast<std::uint8_t>(rng());
  // At most 3 anims, which keeps the one-byte count written by put_motion_data_map in range.
  m.anims = some(rng, 3, [&] { return AnimData{any_words<std::uint32_t, 4>(rng)}; });
  if (coin(rng)) m.velocity = any_vector3(rng);
  if (coin(rng)) m.omega = any_vector3(rng);
  // flags mirrors which vectors were drawn, so it agrees with the presence bits the writer
  // derives.
  m.flags = static_cast<std::uint8_t>((m.velocity ? MotionData::HAS_VELOCITY : 0) |
                                      (m.omega ? MotionData::HAS_OMEGA : 0));
  return m;
}

MotionDataMap any_motion_data_map(std::mt19937& rng) {
  MotionDataMap out;
  const std::uint32_t count = below(rng, 5);
  // If a key repeats, the later draw replaces the earlier one, so the map can end up with fewer
  // than count entries.
  for (std::uint32_t i = 0; i < count; ++i) out[any_u32(rng)] = any_motion_data(rng);
  return out;
}

}  // namespace

// ---- Builders ---------------------------------------------------------------------

std::vector<std::uint8_t> build_cell_landblock(const CellLandblock& lb) {
  return encode([&](BinWriter& w) {
    // No counts here: terrain and height are fixed arrays written straight after the two words.
    put_u32(w, lb.id);
    put_u32(w, lb.has_objects);
    put_all(w, lb.terrain);
    put_all(w, lb.height);
  });
}

std::vector<std::uint8_t> build_landblock_info(std::uint32_t id, std::uint32_t cell_count, std::span<const Stab> objects) {
  return encode([&](BinWriter& w) {
    put_u32(w, id);
    put_u32(w, cell_count);
    put_u32(w, static_cast<std::uint32_t>(objects.size()));
    for (const auto& object : objects) {
      put_u32(w, object.stab_id);
      put_frame(w, object.position);
    }
    // Two zero 16-bit words close the record after the object list.
    w.write_u16(0);
    w.write_u16(0);
  });
}

std::vector<std::uint8_t> build_region(const Region& g) {
  return encode([&](BinWriter& w) {
    put_u32(w, g.id);
    put_u32(w, g.region_number);
    put_u32(w, g.version);
    put_aligned_text(w, g.name);
    put_all(w, g.landscape_values);
    put_all(w, g.landscape_table);
    put_game_time(w, g.game_time);
    // The mask is written as given, but the optional parts below are written by presence, not by
    // mask bits, so callers must keep the two in agreement (random_region does).
    put_u32(w, g.parts_mask);
    // The order is fixed: sky, sound and scene if present, then terrain always, then the misc
    // words if present.
    if (g.sky_info) put_sky(w, *g.sky_info);
    if (g.sound_info) put_sound(w, *g.sound_info);
    if (g.scene_info) put_scene_desc(w, *g.scene_info);
    put_terrain(w, g.terrain_info);
    if (g.region_misc) {
      const auto& m = *g.region_misc;
      // CTAD needs all six members to share one type. They go out as six consecutive words in this
      // order.
      put_all(w, std::array{m.version, m.game_map_id, m.autotest_map_id, m.autotest_map_size, m.clear_cell_id,
                            m.clear_monster_id});
    }
  });
}

std::vector<std::uint8_t> build_game_time(const GameTime& g) {
  return encode([&](BinWriter& w) { put_game_time(w, g); });
}

std::vector<std::uint8_t> build_scene(const Scene& s) {
  return encode([&](BinWriter& w) {
    put_u32(w, s.id);
    put_counted(w, s.objects, [&](const ObjectDesc& d) { put_object_desc(w, d); });
  });
}

std::vector<std::uint8_t> build_object_desc(const ObjectDesc& d) {
  return encode([&](BinWriter& w) { put_object_desc(w, d); });
}

std::vector<std::uint8_t> build_animation(const Animation& a) {
  return encode([&](BinWriter& w) {
    put_u32(w, a.id);
    put_u32(w, a.flags);
    put_u32(w, a.num_parts);
    put_u32(w, a.num_frames);
    // Position frames appear only when the flag is set. Their number, num_frames, is not written
    // again, so pos_frames.size() must equal num_frames.
    if (a.flags & Animation::HAS_POS_FRAMES) {
      for (const auto& f : a.pos_frames) put_frame(w, f);
    }
    // One AnimationFrame per frame. Each carries num_parts frames, which the layout does not count
    // separately.
    for (const auto& f : a.part_frames) put_animation_frame(w, f);
  });
}

std::vector<std::uint8_t> build_motion_table(const MotionTable& t) {
  return encode([&](BinWriter& w) {
    put_u32(w, t.id);
    put_u32(w, t.default_style);
    put_u32(w, static_cast<std::uint32_t>(t.style_defaults.size()));
    for (const auto& [style, motion] : t.style_defaults) {
      put_u32(w, style);
      put_u32(w, motion);
    }
    // cycles and modifiers each use the map layout of put_motion_data_map; links then nests a full
    // map under each key.
    put_motion_data_map(w, t.cycles);
    put_motion_data_map(w, t.modifiers);
    put_u32(w, static_cast<std::uint32_t>(t.links.size()));
    for (const auto& [key, map] : t.links) {
      put_u32(w, key);
      put_motion_data_map(w, map);
    }
  });
}

std::vector<std::uint8_t> build_motion_kinematics(const MotionKinematics& k) {
  return encode([&](BinWriter& w) {
    // magic and version open the record, ahead of the setup default pairs.
    put_u32(w, k.magic);
    put_u32(w, k.version);
    put_u32(w, static_cast<std::uint32_t>(k.setup_defaults.size()));
    for (const auto& [setup, table] : k.setup_defaults) {
      put_u32(w, setup);
      put_u32(w, table);
    }
    put_u32(w, static_cast<std::uint32_t>(k.tables.size()));
    for (const auto& [key, t] : k.tables) {
      put_u32(w, t.id);
      put_u32(w, t.default_style);
      put_u32(w, static_cast<std::uint32_t>(t.cycles.size()));
      for (const auto& [cycle_key, c] : t.cycles) {
        put_u32(w, cycle_key);
        // The same velocity and omega bits as in put_motion_data_map, but here no pad call follows
        // the flag byte, and there is no anim count or bitfield.
        put_u8(w, static_cast<std::uint8_t>((c.velocity ? 0x01 : 0) | (c.omega ? 0x02 : 0)));
        if (c.velocity) put_vector3(w, *c.velocity);
        if (c.omega) put_vector3(w, *c.omega);
      }
    }
  });
}

std::vector<std::uint8_t> build_particle_emitter(const ParticleEmitter& e) {
  return encode([&](BinWriter& w) {
    // std::array deduces its element type from these members, so all six must share one type to
    // compile.
    put_all(w, std::array{e.id, e.reserved, e.emitter_type, e.particle_type, e.gfx_obj_id, e.hw_gfx_obj_id});
    put_f64(w, e.birthrate);
    put_all(w, std::array{e.max_particles, e.initial_particles, e.total_particles});
    put_all(w, std::array{e.total_seconds, e.lifespan, e.lifespan_rand});
    put_vector3(w, e.offset_dir);
    put_all(w, std::array{e.min_offset, e.max_offset});
    put_vector3(w, e.a);
    put_all(w, std::array{e.min_a, e.max_a});
    put_vector3(w, e.b);
    put_all(w, std::array{e.min_b, e.max_b});
    put_vector3(w, e.c);
    put_all(w, std::array{e.min_c, e.max_c, e.start_scale, e.final_scale, e.scale_rand, e.start_trans,
                          e.final_trans, e.trans_rand});
    // The bool goes out as a u32 word, 1 or 0.
    put_u32(w, e.is_parent_local ? 1 : 0);
  });
}

std::vector<std::uint8_t> build_physics_script(const PhysicsScript& s) {
  return encode([&](BinWriter& w) {
    put_u32(w, s.id);
    put_counted(w, s.script_data, [&](const PhysicsScriptData& d) {
      // Each script entry is a double start time followed immediately by a hook in put_hook's
      // layout.
      put_f64(w, d.start_time);
      put_hook(w, d.hook);
    });
  });
}

// ---- Random records ---------------------------------------------------------------

CellLandblock random_cell_landblock(std::mt19937& rng) {
  CellLandblock lb;
  // The top two bytes are random and the low half is always 0xFFFF; draws 0x12 and 0x34 give
  // 0x1234FFFF.
  lb.id = (below(rng, 256) << 24) | (below(rng, 256) << 16) | 0xFFFF;
  // Zero half the time, otherwise any u32 (which may itself be zero).
  lb.has_objects = coin(rng) ? 0 : any_u32(rng);
  for (auto& t : lb.terrain) t = static_cast<std::uint16_t>(rng());
  for (auto& h : lb.height) h = static_cast<std::uint8_t>(rng());
  return lb;
}

GameTime random_game_time(std::mt19937& rng) {
  GameTime g;
  g.zero_time_of_year = any_f64(rng);
  g.zero_year = any_u32(rng);
  g.day_length = any_f32(rng);
  g.days_per_year = any_u32(rng);
  g.year_spec = any_name(rng);
  g.times_of_day = some(rng, 4, [&] { return TimeOfDay{any_f32(rng), coin(rng), any_name(rng)}; });
  g.days_of_week = some(rng, 4, [&] { return any_name(rng); });
  g.seasons = some(rng, 4, [&] { return Season{any_u32(rng), any_name(rng)}; });
  return g;
}

Region random_region(std::mt19937& rng) {
  Region g;
  // ids fall in 0x13000000 to 0x130000FF.
  g.id = 0x13000000 | below(rng, 0x100);
  g.region_number = any_u32(rng);
  g.version = any_u32(rng);
  g.name = any_name(rng);
  g.landscape_values = any_words<std::uint32_t, 8>(rng);
  g.landscape_table = any_words<std::uint32_t, 256>(rng);
  g.game_time = random_game_time(rng);
  // Bits other than the four part bits have no effect.
  g.parts_mask = any_u32(rng) & ~(Region::HasSoundInfo | Region::HasSceneInfo | Region::HasSkyInfo |
                                  Region::HasRegionMisc);
  // Each part bit is set exactly when its optional is filled, matching build_region, which writes
  // parts by presence.
  if (coin(rng)) {
    g.parts_mask |= Region::HasSkyInfo;
    // Day groups start empty and are filled next, so the draws for tick sizes come first.
    SkyDesc s{any_f64(rng), any_f64(rng), {}};
    s.day_groups = some(rng, 3, [&] {
      DayGroup d{any_f32(rng), any_name(rng), {}, {}};
      d.sky_objects = some(rng, 3, [&] {
        // The OR cannot reach bit 25: below gives values under 0x2000000, so the id lands in
        // 0x01000000 to 0x01FFFFFF.
        return SkyObject{any_words<float, 6>(rng), 0x01000000u | below(rng, 0x2000000),
                         any_words<std::uint32_t, 2>(rng)};
      });
      d.sky_times = some(rng, 3, [&] {
        return SkyTimeOfDay{any_words<std::uint32_t, 11>(rng),
                            some(rng, 3, [&] { return any_words<std::uint32_t, 6>(rng); })};
      });
      return d;
    });
    g.sky_info = std::move(s);
  }
  if (coin(rng)) {
    g.parts_mask |= Region::HasSoundInfo;
    g.sound_info = SoundDesc{some(rng, 3, [&] {
      return AmbientSTBDesc{0x20000000u | below(rng, 0x1000), some(rng, 3, [&] {
                              // base_chance is exactly zero half the time, so the zero case is
                              // always covered across seeds.
                              return AmbientSoundDesc{any_u32(rng), any_f32(rng), coin(rng) ? 0.0f : any_f32(rng),
                                                      any_f32(rng), any_f32(rng)};
                            })};
    })};
  }
  if (coin(rng)) {
    g.parts_mask |= Region::HasSceneInfo;
    g.scene_info = SceneDesc{some(rng, 3, [&] {
      // stb_index ranges from -1 to 2, which exercises a negative signed value.
      return SceneType{static_cast<std::int32_t>(below(rng, 4)) - 1, some(rng, 3, [&] { return any_u32(rng); })};
    })};
  }
  // Each call of pairs draws a fresh list, so the three surface lists below differ.
  auto pairs = [&] { return some(rng, 3, [&] { return TerrainDesc::WordPair{any_u32(rng), any_u32(rng)}; }); };
  g.terrain_info.terrain_types =
      some(rng, 3, [&] { return TerrainType{any_name(rng), any_u32(rng), some(rng, 4, [&] { return any_u32(rng); })}; });
  g.terrain_info.surface_word_a = any_u32(rng);
  g.terrain_info.surface_word_b = any_u32(rng);
  g.terrain_info.surface_pairs_1 = pairs();
  g.terrain_info.surface_pairs_2 = pairs();
  g.terrain_info.surface_pairs_3 = pairs();
  g.terrain_info.surface_entries = some(rng, 3, [&] { return any_words<std::uint32_t, 11>(rng); });
  if (coin(rng)) {
    g.parts_mask |= Region::HasRegionMisc;
    g.region_misc = RegionMisc{any_u32(rng), any_u32(rng), any_u32(rng), any_u32(rng), any_u32(rng), any_u32(rng)};
  }
  return g;
}

ObjectDesc random_object_desc(std::mt19937& rng) {
  // Object ids fall in 0x01000000 to 0x0100FFFF, followed by a random frame, eight floats and
  // three words.
  return ObjectDesc{0x01000000u | below(rng, 0x10000), any_frame(rng), any_words<float, 8>(rng),
                    any_words<std::uint32_t, 3>(rng)};
}

Scene random_scene(std::mt19937& rng) {
  return Scene{0x12000000u | below(rng, 0x10000), some(rng, 4, [&] { return random_object_desc(rng); })};
}

AnimationHook random_animation_hook(std::mt19937& rng) {
  AnimationHook h;
  // The type is uniform from 0 up to MAX_HOOK_TYPE inclusive.
  h.hook_type = below(rng, AnimationHook::MAX_HOOK_TYPE + 1);
  h.hook_param = any_u32(rng);
  if (h.hook_type == AnimationHook::REPLACE_OBJECT) {
    // A part index, then a packed id of one word (top bit clear) or two,
    // then padding to a whole number of words.
    const bool long_id = coin(rng);
    // The low 15 bits are random. The top bit is set only for the two-word id, so a reader can
    // tell the length from this value alone.
    const std::uint16_t first = static_cast<std::uint16_t>((rng() & 0x7FFF) | (long_id ? 0x8000 : 0));
    // The part byte comes first, then the 16-bit value low byte first: with first 0x1234 the bytes
    // are part, 0x34, 0x12.
    h.payload = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(first),
                 static_cast<std::uint8_t>(first >> 8)};
    if (long_id) {
      h.payload.push_back(static_cast<std::uint8_t>(rng()));
      h.payload.push_back(static_cast<std::uint8_t>(rng()));
    }
    while (h.payload.size() % 4 != 0) h.payload.push_back(0);
  } else {
    // Other types take their fixed length from the table, indexed by type, so hook_type must stay
    // below its 27 entries.
    h.payload.resize(HOOK_PAYLOAD_BYTES[h.hook_type]);
    for (auto& b : h.payload) b = static_cast<std::uint8_t>(rng());
  }
  return h;
}

Animation random_animation(std::mt19937& rng) {
  Animation a;
  a.id = 0x03000000u | below(rng, 0x10000);
  a.flags = coin(rng) ? Animation::HAS_POS_FRAMES : 0;
  a.num_parts = below(rng, 4);
  a.num_frames = below(rng, 4);
  if (a.flags & Animation::HAS_POS_FRAMES) {
    // Exactly num_frames position frames, matching what build_animation writes under the flag.
    for (std::uint32_t i = 0; i < a.num_frames; ++i) a.pos_frames.push_back(any_frame(rng));
  }
  for (std::uint32_t i = 0; i < a.num_frames; ++i) {
    AnimationFrame f;
    // Each frame holds num_parts part frames, which is the uncounted length that
    // put_animation_frame relies on.
    for (std::uint32_t p = 0; p < a.num_parts; ++p) f.frames.push_back(any_frame(rng));
    f.hooks = some(rng, 2, [&] { return random_animation_hook(rng); });
    a.part_frames.push_back(std::move(f));
  }
  return a;
}

MotionTable random_motion_table(std::mt19937& rng) {
  MotionTable t;
  t.id = 0x09000000u | below(rng, 0x10000);
  // The default style always has its top bit set, with a random low byte.
  t.default_style = 0x80000000u | below(rng, 0x100);
  const std::uint32_t styles = below(rng, 4);
  // Random keys may repeat, in which case the later value wins and the map holds fewer than styles
  // pairs.
  for (std::uint32_t i = 0; i < styles; ++i) t.style_defaults[any_u32(rng)] = any_u32(rng);
  t.cycles = any_motion_data_map(rng);
  t.modifiers = any_motion_data_map(rng);
  const std::uint32_t links = below(rng, 3);
  for (std::uint32_t i = 0; i < links; ++i) t.links[any_u32(rng)] = any_motion_data_map(rng);
  return t;
}

MotionKinematics random_motion_kinematics(std::mt19937& rng) {
  MotionKinematics k;
  const std::uint32_t setups = below(rng, 4);
  // Setup keys fall in 0x02000000 to 0x0200FFFF; a repeated key keeps the last table id drawn.
  for (std::uint32_t i = 0; i < setups; ++i) k.setup_defaults[0x02000000u | below(rng, 0x10000)] = any_u32(rng);
  const std::uint32_t tables = below(rng, 4);
  for (std::uint32_t i = 0; i < tables; ++i) {
    MotionTableKinematics t;
    t.id = 0x09000000u | below(rng, 0x10000);
    t.default_style = any_u32(rng);
    const std::uint32_t cycles = below(rng, 5);
    for (std::uint32_t c = 0; c < cycles; ++c) {
      MotionCommandKinematics m;
      if (coin(rng)) m.velocity = any_vector3(rng);
      if (coin(rng)) m.omega = any_vector3(rng);
      // A cycle may carry neither vector, which exercises a flag byte of zero with nothing after
      // it.
      t.cycles[any_u32(rng)] = m;
    }
    // Tables are keyed by their own id, so a repeated id replaces the earlier table.
    k.tables[t.id] = std::move(t);
  }
  return k;
}

ParticleEmitter random_particle_emitter(std::mt19937& rng) {
  ParticleEmitter e;
  e.id = 0x32000000u | below(rng, 0x10000);
  e.reserved = any_u32(rng);
  e.emitter_type = any_u32(rng);
  e.particle_type = any_u32(rng);
  e.gfx_obj_id = any_u32(rng);
  e.hw_gfx_obj_id = any_u32(rng);
  e.birthrate = any_f64(rng);
  e.max_particles = any_u32(rng);
  e.initial_particles = any_u32(rng);
  e.total_particles = any_u32(rng);
  e.total_seconds = any_f64(rng);
  e.lifespan = any_f64(rng);
  e.lifespan_rand = any_f64(rng);
  e.offset_dir = any_vector3(rng);
  e.min_offset = any_f32(rng);
  e.max_offset = any_f32(rng);
  e.a = any_vector3(rng);
  e.min_a = any_f32(rng);
  e.max_a = any_f32(rng);
  e.b = any_vector3(rng);
  e.min_b = any_f32(rng);
  e.max_b = any_f32(rng);
  e.c = any_vector3(rng);
  e.min_c = any_f32(rng);
  e.max_c = any_f32(rng);
  e.start_scale = any_f32(rng);
  e.final_scale = any_f32(rng);
  e.scale_rand = any_f32(rng);
  e.start_trans = any_f32(rng);
  e.final_trans = any_f32(rng);
  e.trans_rand = any_f32(rng);
  e.is_parent_local = coin(rng);
  return e;
}

PhysicsScript random_physics_script(std::mt19937& rng) {
  // Script ids fall in 0x33000000 to 0x3300FFFF, with up to four timed hooks.
  return PhysicsScript{0x33000000u | below(rng, 0x10000), some(rng, 4, [&] {
                         return PhysicsScriptData{any_f64(rng), random_animation_hook(rng)};
                       })};
}

}  // namespace quorvane::testing
