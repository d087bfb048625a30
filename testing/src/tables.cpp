/*
 * Writes byte images of five game data tables (spells, skills, experience levels, chat poses and
 * character generation) and creates random instances of those tables from a seeded mt19937. Each
 * build_* function walks its table in a fixed field order, writes through a BinWriter using the
 * local put helpers, then takes the finished buffer. Each random_* function draws every field from
 * the one generator in a fixed order, so the same seed always gives the same table. The random
 * values stay inside the ranges the writers can store exactly: windows-1252 text, ids within
 * packed-id reach, floats with exact binary values, and sizes that match their stored counts.
 */
#include "quorvane/testing/tables.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quorvane/dat/binary.hpp"
#include "quorvane/testing/wire.hpp"
#include "quorvane/dat/text.hpp"
#include "kit_values.hpp"

namespace quorvane::testing {

namespace {

// ---- Wire helpers -----------------------------------------------------------------

void put_u8(BinWriter& w, std::uint8_t v) { w.write_u8(v); }
void put_u16(BinWriter& w, std::uint16_t v) { w.write_u16(v); }
void put_u32(BinWriter& w, std::uint32_t v) { w.write_u32(v); }
void put_u64(BinWriter& w, std::uint64_t v) { w.write_u64(v); }
void put_f64(BinWriter& w, double v) { w.write(v); }





// u16 length, windows-1252 bytes with their nibbles exchanged, pad.
void put_scrambled_text(BinWriter& w, std::string_view text) {
  // The length written below is the encoded byte count, not the UTF-8 size: "é" is two UTF-8 bytes
  // but one windows-1252 byte.
  std::string bytes = encode_windows1252(text);
  for (char& c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    // The shift works on the promoted int, and the cast keeps the low byte. For example, 0xE9
    // becomes 0xE90 | 0x0E = 0xE9E, which casts to 0x9E.
    c = static_cast<char>(static_cast<std::uint8_t>((b << 4) | (b >> 4)));
  }
  // Lengths above 65535 do not fit this field; random_text never produces text anywhere near that
  // long.
  put_u16(w, static_cast<std::uint16_t>(bytes.size()));
  put_bytes(w, bytes);
  pad(w);
}

// 7-bit groups, least significant first, then the bytes (no padding).
void put_dotnet_text(BinWriter& w, std::string_view text) {
  const std::string bytes = encode_windows1252(text);
  std::uint64_t length = bytes.size();
  // The do-while always writes at least one byte, so empty text is stored as a single 0x00. A
  // length of 300 (0x12C) is written as 0xAC and then 0x02.
  do {
    const auto group = static_cast<std::uint8_t>(length & 0x7F);
    length >>= 7;
    put_u8(w, length != 0 ? (group | 0x80) : group);
  } while (length != 0);
  put_bytes(w, bytes);
}

// Hash-table header: entry count, then a bucket count the readers skip.
void put_hash_header(BinWriter& w, std::size_t count) {
  put_u16(w, static_cast<std::uint16_t>(count));
  // OR-ing in 1 makes the second field odd and never zero: a count of 4 gives 5, and a count of 0
  // gives 1.
  put_u16(w, static_cast<std::uint16_t>(count | 1));
}

// No count is written, so these values can only be read back when their number is known from
// somewhere else, such as a fixed array size or an earlier field.
void put_u32s(BinWriter& w, std::span<const std::uint32_t> values) {
  for (auto v : values) put_u32(w, v);
}

void put_u32_list(BinWriter& w, const std::vector<std::uint32_t>& values) {
  // Unlike put_u32s, this writes a compressed element count first, so the list can have any
  // length.
  put_compressed(w, static_cast<std::uint32_t>(values.size()));
  put_u32s(w, values);
}

// This moves the buffer out of the writer; w must not be used afterwards.
std::vector<std::uint8_t> finish(BinWriter& w) { return std::move(w).take(); }

// ---- Random helpers (mt19937 output only, so equal on every standard library) ----

std::uint32_t u32(std::mt19937& rng) { return static_cast<std::uint32_t>(rng()); }
std::uint64_t u64(std::mt19937& rng) {
  // The high word is drawn in its own statement. If both calls were in one expression, their order
  // would be unspecified and the result could differ between compilers.
  const std::uint64_t high = u32(rng);
  return high << 32 | u32(rng);
}
// There are 100 possible draws, 0 to 99 when between's bounds are inclusive (the index picks below
// depend on that), so a percent of 25 succeeds on 25 of them.
bool chance(std::mt19937& rng, std::uint32_t percent) { return between(rng, 0, 99) < percent; }

// Text that survives a windows-1252 round trip: ASCII and accented or
// typographic characters, never a byte-order mark at the start.
std::string random_text(std::mt19937& rng, std::uint32_t max_chars, bool non_ascii) {
  static constexpr std::string_view ASCII = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 '-*.";
  // Each entry is a UTF-8 literal for a character that windows-1252 encodes as a single byte.
  static constexpr std::string_view WIDE[] = {"é", "ü", "ß", "ñ", "€", "Œ", "—", "ø", "Å", "™"};
  std::string out;
  // n counts characters, not bytes, and can be zero. With non_ascii false, the result is pure
  // ASCII.
  const std::uint32_t n = between(rng, 0, max_chars);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (non_ascii && chance(rng, 25)) {
      out += WIDE[between(rng, 0, std::size(WIDE) - 1)];
    } else {
      out += ASCII[between(rng, 0, ASCII.size() - 1)];
    }
  }
  return out;
}

std::vector<std::uint32_t> random_u32s(std::mt19937& rng, std::uint32_t max_count) {
  // The vector length is drawn first and then each element, from 0 up to max_count elements.
  std::vector<std::uint32_t> out(between(rng, 0, max_count));
  for (auto& v : out) v = u32(rng);
  return out;
}

template <std::size_t N>
std::array<std::uint32_t, N> random_array(std::mt19937& rng) {
  std::array<std::uint32_t, N> out;
  for (auto& v : out) v = u32(rng);
  return out;
}

// A finite float that a bit copy round-trips exactly.
float random_float(std::mt19937& rng) { return static_cast<float>(static_cast<std::int32_t>(between(rng, 0, 2000000)) - 1000000) / 64.0f; }

// ---- Spell table ----------------------------------------------------------------------

void put_spell(BinWriter& w, const SpellBase& s) {
  put_scrambled_text(w, s.name);
  put_scrambled_text(w, s.description);
  // These thirteen fields are written in this fixed order, and meta_spell_type comes before the
  // extras that depend on it.
  for (auto v : {s.school, s.icon_id, s.category, s.bitfield, s.base_mana, s.base_range_constant, s.base_range_mod,
                 s.power, s.spell_economy_mod, s.formula_version, s.component_loss, s.meta_spell_type,
                 s.meta_spell_id}) {
    put_u32(w, v);
  }
  // No tag marks which extras follow. An Enchantment adds 16 bytes, a PortalSummon adds 8, and
  // None adds nothing. random_spell chooses the variant from meta_spell_type.
  if (const auto* e = std::get_if<SpellExtras::Enchantment>(&s.extras.value)) {
    put_u64(w, e->duration);
    put_u32(w, e->degrade_modifier);
    put_u32(w, e->degrade_limit);
  } else if (const auto* p = std::get_if<SpellExtras::PortalSummon>(&s.extras.value)) {
    put_u64(w, p->portal_lifetime);
  }
  // The eight components are written without a count.
  put_u32s(w, s.raw_components);
  put_u32(w, s.caster_effect);
  put_u32(w, s.target_effect);
  put_u32(w, s.fizzle_effect);
  put_u64(w, s.recovery_interval);
  put_u32(w, s.recovery_amount);
  put_u32(w, s.display_order);
  put_u32(w, s.non_component_target_type);
  put_u32(w, s.mana_mod);
}

SpellBase random_spell(std::mt19937& rng) {
  // Types 1 and 12 get Enchantment extras and 7 gets PortalSummon extras; the rest cover the
  // no-extras case.
  static constexpr std::uint32_t TYPES[] = {1, 12, 7, 3, 2, 0, 13};
  SpellBase s;
  s.name = random_text(rng, 14, true);
  s.description = random_text(rng, 40, true);
  s.school = u32(rng);
  // Icon ids fall in 0x06000000 to 0x0600FFFF.
  s.icon_id = 0x06000000 | between(rng, 0, 0xFFFF);
  s.category = u32(rng);
  s.bitfield = u32(rng);
  s.base_mana = between(rng, 0, 500);
  s.base_range_constant = u32(rng);
  s.base_range_mod = u32(rng);
  s.power = u32(rng);
  s.spell_economy_mod = u32(rng);
  s.formula_version = u32(rng);
  s.component_loss = u32(rng);
  // In 10% of cases any u32 is used. That almost always lands in the default case, but a random 1,
  // 7 or 12 still gets matching extras from the switch.
  s.meta_spell_type = chance(rng, 10) ? u32(rng) : TYPES[between(rng, 0, std::size(TYPES) - 1)];
  s.meta_spell_id = u32(rng);
  switch (s.meta_spell_type) {
    case 1:
    // The values in a braced list are evaluated left to right, so duration is always drawn before
    // the two limits.
    case 12: s.extras.value = SpellExtras::Enchantment{u64(rng), u32(rng), u32(rng)}; break;
    case 7: s.extras.value = SpellExtras::PortalSummon{u64(rng)}; break;
    default: s.extras.value = SpellExtras::None{}; break;
  }
  s.raw_components = random_array<8>(rng);
  s.caster_effect = u32(rng);
  s.target_effect = u32(rng);
  s.fizzle_effect = u32(rng);
  s.recovery_interval = u64(rng);
  s.recovery_amount = u32(rng);
  s.display_order = u32(rng);
  s.non_component_target_type = u32(rng);
  s.mana_mod = u32(rng);
  return s;
}

// ---- Character generation -------------------------------------------------------------------

// Shortest packed form of `id` relative to `base`.
void put_packed_id(BinWriter& w, std::uint32_t id, std::uint32_t base) {
  // The subtraction is unsigned. Offsets below 0x8000 take two bytes. Larger offsets put the high
  // word with bit 15 set first, then the low word: 0x12345 is written as 0x8001 and then 0x2345.
  const std::uint32_t v = id - base;
  if (v < 0x8000) {
    put_u16(w, static_cast<std::uint16_t>(v));
  } else {
    put_u16(w, static_cast<std::uint16_t>(0x8000 | (v >> 16)));
    put_u16(w, static_cast<std::uint16_t>(v));
  }
}

void put_obj_desc(BinWriter& w, const ObjDesc& d) {
  pad(w);
  // The three counts below are single bytes, so each list must hold at most 255 entries;
  // random_obj_desc makes at most three.
  put_u8(w, 0x11);  // skipped by readers
  put_u8(w, static_cast<std::uint8_t>(d.subpalettes.size()));
  put_u8(w, static_cast<std::uint8_t>(d.texture_changes.size()));
  put_u8(w, static_cast<std::uint8_t>(d.part_changes.size()));
  // The palette id is written only when there are subpalettes; a missing id becomes offset 0 from
  // the base.
  if (!d.subpalettes.empty()) put_packed_id(w, d.palette_id.value_or(PALETTE_ID_BASE), PALETTE_ID_BASE);
  for (const auto& s : d.subpalettes) {
    put_packed_id(w, s.palette_id, PALETTE_ID_BASE);
    // Offset and length are stored in units of 8. A length of 2048 would need 256, so it is stored
    // as 0. For example, offset 40 becomes 5 and length 16 becomes 2.
    put_u8(w, static_cast<std::uint8_t>(s.offset / 8));
    put_u8(w, static_cast<std::uint8_t>(s.length == 2048 ? 0 : s.length / 8));
  }
  for (const auto& c : d.texture_changes) {
    put_u8(w, c.part_index);
    put_packed_id(w, c.first_texture_id, SURFACE_TEXTURE_ID_BASE);
    put_packed_id(w, c.second_texture_id, SURFACE_TEXTURE_ID_BASE);
  }
  for (const auto& c : d.part_changes) {
    put_u8(w, c.part_index);
    put_packed_id(w, c.gfx_obj_id, GFX_OBJ_ID_BASE);
  }
  pad(w);
}

// A counted map written in ascending key order, so the bytes do not depend
// on the hash map's iteration order.
template <class Key, class V, class F>
void put_sorted_map(BinWriter& w, const std::unordered_map<Key, V>& map, F&& put_value) {
  std::vector<Key> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  // Keys are sorted as their own type before the cast. Signed keys {1, 2, -1} are therefore
  // written in the order -1 (as 0xFFFFFFFF), 1, 2.
  std::sort(keys.begin(), keys.end());
  put_compressed(w, static_cast<std::uint32_t>(keys.size()));
  for (Key key : keys) {
    put_u32(w, static_cast<std::uint32_t>(key));
    put_value(map.at(key));
  }
}

template <class T, class F>
void put_records(BinWriter& w, const std::vector<T>& items, F&& put_one) {
  // A compressed count comes first, then each item written by the callback.
  put_compressed(w, static_cast<std::uint32_t>(items.size()));
  for (const auto& item : items) put_one(item);
}

void put_gender(BinWriter& w, const CharacterGenGender& g) {
  // These two writers are shared by the two face lists and the four gear lists below.
  const auto put_face = [&](const FaceStrip& f) {
    put_u32(w, f.value);
    put_obj_desc(w, f.obj_desc);
  };
  const auto put_gear = [&](const Gear& gear) {
    put_dotnet_text(w, gear.name);
    put_u32(w, gear.value_1);
    put_u32(w, gear.value_2);
  };
  // The fields are written in this order, and the reading side has to match it field by field.
  put_dotnet_text(w, g.name);
  put_u32s(w, g.values);
  put_obj_desc(w, g.obj_desc);
  put_u32_list(w, g.u32_list_1);
  put_records(w, g.hair_style_list, [&](const HairStyle& h) {
    put_u32(w, h.value_1);
    put_u8(w, h.flag ? 1 : 0);
    put_u32(w, h.value_2);
    put_obj_desc(w, h.obj_desc);
  });
  put_u32_list(w, g.u32_list_2);
  put_records(w, g.eye_strip_list, [&](const EyeStrip& e) {
    put_u32(w, e.value_1);
    put_u32(w, e.value_2);
    put_obj_desc(w, e.obj_desc_1);
    put_obj_desc(w, e.obj_desc_2);
  });
  put_records(w, g.face_strip_list_1, put_face);
  put_records(w, g.face_strip_list_2, put_face);
  put_records(w, g.gear_list_1, put_gear);
  put_records(w, g.gear_list_2, put_gear);
  put_records(w, g.gear_list_3, put_gear);
  put_records(w, g.gear_list_4, put_gear);
  put_u32_list(w, g.u32_list_3);
}

void put_heritage_group(BinWriter& w, const HeritageGroup& h) {
  put_dotnet_text(w, h.name);
  put_u32s(w, h.values);
  put_u32_list(w, h.u32_list_1);
  put_u32_list(w, h.u32_list_2);
  // Each triple is three bare u32 values with no inner count.
  put_records(w, h.triple_list, [&](const std::array<std::uint32_t, 3>& t) { put_u32s(w, t); });
  put_records(w, h.templates, [&](const CharacterTemplate& t) {
    put_dotnet_text(w, t.name);
    put_u32s(w, t.values);
    put_u32_list(w, t.u32_list_1);
    put_u32_list(w, t.u32_list_2);
  });
  put_u8(w, 0);  // skipped by readers
  // The map goes out in ascending key order, so the bytes do not depend on the hash map's
  // iteration order.
  put_sorted_map(w, h.genders, [&](const CharacterGenGender& gender) { put_gender(w, gender); });
}

// A packed id of `base`: mostly short, sometimes needing the 4-byte form.
std::uint32_t random_packed_id(std::mt19937& rng, std::uint32_t base) {
  // Half the ids are short-form offsets. The rest start at 0x8000, which forces the four-byte
  // form, and stop at 0x00FFFFFF, which keeps bit 15 of the high word free for the marker.
  return base + (chance(rng, 50) ? between(rng, 0, 0x7FFF) : between(rng, 0x8000, 0x00FFFFFF));
}

ObjDesc random_obj_desc(std::mt19937& rng) {
  ObjDesc d;
  const std::uint32_t subpalettes = chance(rng, 30) ? 0 : between(rng, 1, 3);
  // A palette id is set only when subpalettes exist, because put_obj_desc writes the id only in
  // that case.
  if (subpalettes > 0) d.palette_id = random_packed_id(rng, PALETTE_ID_BASE);
  for (std::uint32_t i = 0; i < subpalettes; ++i) {
    // The length byte is drawn first. A byte of 0 stands for 2048, and any other byte times 8 is
    // the length, so put_obj_desc gives back the same byte.
    const std::uint32_t length_byte = between(rng, 0, 255);
    // The fields of this braced list are drawn in order: the packed id, then the offset (a
    // multiple of 8 up to 2040), then the length.
    d.subpalettes.push_back({random_packed_id(rng, PALETTE_ID_BASE), between(rng, 0, 255) * 8,
                             length_byte == 0 ? 2048 : length_byte * 8});
  }
  for (std::uint32_t i = between(rng, 0, 3); i > 0; --i) {
    d.texture_changes.push_back({static_cast<std::uint8_t>(between(rng, 0, 255)),
                                 random_packed_id(rng, SURFACE_TEXTURE_ID_BASE),
                                 random_packed_id(rng, SURFACE_TEXTURE_ID_BASE)});
  }
  for (std::uint32_t i = between(rng, 0, 3); i > 0; --i) {
    d.part_changes.push_back(
        {static_cast<std::uint8_t>(between(rng, 0, 255)), random_packed_id(rng, GFX_OBJ_ID_BASE)});
  }
  return d;
}

std::vector<Gear> random_gear(std::mt19937& rng) {
  // The gear count is drawn before any gear entry.
  std::vector<Gear> out(between(rng, 0, 3));
  for (auto& g : out) g = {random_text(rng, 12, true), u32(rng), u32(rng)};
  return out;
}

std::vector<FaceStrip> random_face_strips(std::mt19937& rng) {
  std::vector<FaceStrip> out(between(rng, 0, 3));
  for (auto& f : out) f = {u32(rng), random_obj_desc(rng)};
  return out;
}

CharacterGenGender random_gender(std::mt19937& rng) {
  CharacterGenGender g;
  g.name = random_text(rng, 8, true);
  g.values = random_array<9>(rng);
  g.obj_desc = random_obj_desc(rng);
  g.u32_list_1 = random_u32s(rng, 4);
  // Hair styles and eye strips always have at least one entry; the face and gear lists can be
  // empty.
  for (std::uint32_t i = between(rng, 1, 4); i > 0; --i) {
    g.hair_style_list.push_back({u32(rng), chance(rng, 50), u32(rng), random_obj_desc(rng)});
  }
  g.u32_list_2 = random_u32s(rng, 4);
  for (std::uint32_t i = between(rng, 1, 3); i > 0; --i) {
    g.eye_strip_list.push_back({u32(rng), u32(rng), random_obj_desc(rng), random_obj_desc(rng)});
  }
  g.face_strip_list_1 = random_face_strips(rng);
  g.face_strip_list_2 = random_face_strips(rng);
  g.gear_list_1 = random_gear(rng);
  g.gear_list_2 = random_gear(rng);
  g.gear_list_3 = random_gear(rng);
  g.gear_list_4 = random_gear(rng);
  g.u32_list_3 = random_u32s(rng, 4);
  return g;
}

HeritageGroup random_heritage_group(std::mt19937& rng) {
  HeritageGroup h;
  h.name = random_text(rng, 16, true);
  h.values = random_array<5>(rng);
  h.u32_list_1 = random_u32s(rng, 5);
  h.u32_list_2 = random_u32s(rng, 5);
  for (std::uint32_t i = between(rng, 0, 3); i > 0; --i) h.triple_list.push_back(random_array<3>(rng));
  for (std::uint32_t i = between(rng, 1, 3); i > 0; --i) {
    h.templates.push_back({random_text(rng, 12, true), random_array<8>(rng), random_u32s(rng, 4), random_u32s(rng, 4)});
  }
  // Keys 1 and 2 as in the retail data, sometimes a third with a negative key.
  h.genders.emplace(1, random_gender(rng));
  h.genders.emplace(2, random_gender(rng));
  // A random key -1 entry appears in 40% of groups and, because the keys are sorted, is written
  // before keys 1 and 2.
  if (chance(rng, 40)) h.genders.emplace(-1, random_gender(rng));
  return h;
}

}  // namespace

std::vector<std::uint8_t> build_spell_table(const SpellTable& table) {
  BinWriter w;
  put_u32(w, table.id);
  put_hash_header(w, table.spells.size());
  // Entries are written in the map's own iteration order, each as its id followed by the spell.
  for (const auto& [id, spell] : table.spells) {
    put_u32(w, id);
    put_spell(w, spell);
  }
  put_hash_header(w, table.spell_sets.size());
  for (const auto& [id, set] : table.spell_sets) {
    put_u32(w, id);
    // Each spell set nests its own header and then its tiers.
    put_hash_header(w, set.tiers.size());
    for (const auto& [key, tier] : set.tiers) {
      put_u32(w, key);
      // Only spell_count says how many spell ids follow, since put_u32s writes none.
      // random_spell_table sets it to the list size.
      w.write_i32(tier.spell_count);
      put_u32s(w, tier.spells);
    }
  }
  return finish(w);
}

std::vector<std::uint8_t> build_skill_table(const SkillTable& table) {
  BinWriter w;
  put_u32(w, table.id);
  put_hash_header(w, table.skill_base_hash.size());
  for (const auto& [id, s] : table.skill_base_hash) {
    put_u32(w, id);
    // Skill text uses put_aligned_text; spell text uses the nibble-swapped form.
    put_aligned_text(w, s.description);
    put_aligned_text(w, s.name);
    put_u32(w, s.icon_id);
    w.write_i32(s.trained_cost);
    w.write_i32(s.specialized_cost);
    put_u32(w, s.category);
    put_u32(w, s.chargen_use);
    put_u32(w, s.min_level);
    w.write_i32(s.formula.w);
    w.write_i32(s.formula.x);
    w.write_i32(s.formula.y);
    w.write_i32(s.formula.z);
    put_u32(w, s.formula.attr1);
    put_u32(w, s.formula.attr2);
    put_f64(w, s.upper_bound);
    put_f64(w, s.lower_bound);
    put_f64(w, s.learn_mod);
  }
  return finish(w);
}

std::vector<std::uint8_t> build_xp_table(const XpTable& table) {
  BinWriter w;
  put_u32(w, table.id);
  // The four counts are written as signed values and level_count as unsigned. The lists after them
  // carry no lengths, and random_xp_table sizes each list as its count plus one.
  w.write_i32(table.attribute_count);
  w.write_i32(table.vital_count);
  w.write_i32(table.trained_skill_count);
  w.write_i32(table.specialized_skill_count);
  put_u32(w, table.level_count);
  put_u32s(w, table.attribute_xp_list);
  put_u32s(w, table.vital_xp_list);
  put_u32s(w, table.trained_skill_xp_list);
  put_u32s(w, table.specialized_skill_xp_list);
  // Character-level experience is stored as 64-bit values.
  for (auto xp : table.character_level_xp_list) put_u64(w, xp);
  put_u32s(w, table.character_level_skill_credit_list);
  return finish(w);
}

std::vector<std::uint8_t> build_chat_pose_table(const ChatPoseTable& table) {
  BinWriter w;
  put_u32(w, table.id);
  put_hash_header(w, table.chat_pose_hash.size());
  for (const auto& [command, pose] : table.chat_pose_hash) {
    // Both the command and its pose are written as aligned text.
    put_aligned_text(w, command);
    put_aligned_text(w, pose);
  }
  put_hash_header(w, table.chat_emote_hash.size());
  for (const auto& [command, emote] : table.chat_emote_hash) {
    put_aligned_text(w, command);
    put_aligned_text(w, emote.my_emote);
    put_aligned_text(w, emote.other_emote);
  }
  return finish(w);
}

std::vector<std::uint8_t> build_char_gen(const CharGen& table) {
  BinWriter w;
  put_u32(w, table.id);
  put_u32(w, 0);  // skipped by readers
  put_records(w, table.starter_areas, [&](const StarterArea& a) {
    put_dotnet_text(w, a.name);
    put_records(w, a.locations, [&](const StarterLocation& l) {
      put_u32(w, l.id);
      put_frame(w, l.frame);
    });
  });
  put_u8(w, 0);  // skipped by readers
  put_sorted_map(w, table.heritage_groups, [&](const HeritageGroup& group) { put_heritage_group(w, group); });
  return finish(w);
}

SpellTable random_spell_table(std::mt19937& rng) {
  SpellTable t;
  t.id = SpellTable::FILE_ID;
  // Since C++17, the right side of an assignment is evaluated first, so the spell is drawn before
  // its key. A repeated key overwrites the earlier spell, so the table can end up with fewer than
  // the loop count of spells.
  for (std::uint32_t i = between(rng, 24, 48); i > 0; --i) t.spells[between(rng, 1, 6000)] = random_spell(rng);
  for (std::uint32_t i = between(rng, 1, 5); i > 0; --i) {
    SpellSet set;
    // A set can have zero to four tiers. Keys run from 0 to 20, and a repeated key replaces the
    // earlier tier.
    for (std::uint32_t k = between(rng, 0, 4); k > 0; --k) {
      SpellSetTiers tier;
      tier.spells = random_u32s(rng, 6);
      // This keeps the written spell_count equal to the number of ids written after it.
      tier.spell_count = static_cast<std::int32_t>(tier.spells.size());
      set.tiers[between(rng, 0, 20)] = std::move(tier);
    }
    t.spell_sets[between(rng, 1, 400)] = std::move(set);
  }
  return t;
}

SkillTable random_skill_table(std::mt19937& rng) {
  SkillTable t;
  t.id = SkillTable::FILE_ID;
  for (std::uint32_t i = between(rng, 4, 16); i > 0; --i) {
    SkillBase s;
    s.description = random_text(rng, 60, true);
    s.name = random_text(rng, 20, true);
    s.icon_id = 0x06000000 | between(rng, 0, 0xFFFF);
    s.trained_cost = static_cast<std::int32_t>(between(rng, 0, 16));
    s.specialized_cost = static_cast<std::int32_t>(between(rng, 0, 32));
    s.category = between(rng, 1, 3);
    s.chargen_use = between(rng, 0, 2);
    s.min_level = between(rng, 1, 10);
    s.formula = {static_cast<std::int32_t>(u32(rng)), static_cast<std::int32_t>(u32(rng)),
                 static_cast<std::int32_t>(u32(rng)), static_cast<std::int32_t>(between(rng, 1, 4)),
                 between(rng, 0, 6), between(rng, 0, 6)};
    s.upper_bound = between(rng, 0, 1000) / 4.0;
    s.lower_bound = between(rng, 0, 100) / 8.0;
    s.learn_mod = between(rng, 0, 16) / 2.0;
    t.skill_base_hash[between(rng, 1, 60)] = std::move(s);
  }
  return t;
}

XpTable random_xp_table(std::mt19937& rng) {
  XpTable t;
  t.id = XpTable::FILE_ID;
  // Ascending experience per rank, as the game needs it.
  const auto ranks = [&](std::int32_t count) {
    // Entry 0 stays 0, and each step adds 1 to 5000, so the list is strictly increasing: a count
    // of 2 gives {0, a, a+b}.
    std::vector<std::uint32_t> out(static_cast<std::size_t>(count) + 1);
    for (std::size_t i = 1; i < out.size(); ++i) out[i] = out[i - 1] + between(rng, 1, 5000);
    return out;
  };
  t.attribute_count = static_cast<std::int32_t>(between(rng, 0, 12));
  t.vital_count = static_cast<std::int32_t>(between(rng, 0, 12));
  t.trained_skill_count = static_cast<std::int32_t>(between(rng, 0, 12));
  t.specialized_skill_count = static_cast<std::int32_t>(between(rng, 0, 12));
  t.level_count = between(rng, 0, 20);
  t.attribute_xp_list = ranks(t.attribute_count);
  t.vital_xp_list = ranks(t.vital_count);
  t.trained_skill_xp_list = ranks(t.trained_skill_count);
  t.specialized_skill_xp_list = ranks(t.specialized_skill_count);
  t.character_level_xp_list.resize(t.level_count + 1);
  for (std::size_t i = 1; i < t.character_level_xp_list.size(); ++i) {
    // Each step adds a full u32 draw. Twenty such steps stay far below the 64-bit limit.
    t.character_level_xp_list[i] = t.character_level_xp_list[i - 1] + u32(rng);
  }
  t.character_level_skill_credit_list.resize(t.level_count + 1);
  // Each level gets 0 to 2 skill credits.
  for (auto& credits : t.character_level_skill_credit_list) credits = between(rng, 0, 2);
  return t;
}

ChatPoseTable random_chat_pose_table(std::mt19937& rng) {
  ChatPoseTable t;
  t.id = ChatPoseTable::FILE_ID;
  for (std::uint32_t i = between(rng, 0, 8); i > 0; --i) {
    // The pose text is drawn before the key. Keys are ASCII wrapped in asterisks, and repeats
    // overwrite earlier entries.
    t.chat_pose_hash["*" + random_text(rng, 10, false) + "*"] = random_text(rng, 10, false);
  }
  for (std::uint32_t i = between(rng, 1, 8); i > 0; --i) {
    // Emote keys are ASCII, and the emote texts may contain non-ASCII characters.
    t.chat_emote_hash[random_text(rng, 10, false)] = {random_text(rng, 30, true), random_text(rng, 30, true)};
  }
  return t;
}

CharGen random_char_gen(std::mt19937& rng) {
  CharGen c;
  c.id = CharGen::FILE_ID;
  for (std::uint32_t i = between(rng, 1, 4); i > 0; --i) {
    // The area name is drawn before any of its locations.
    StarterArea area{random_text(rng, 16, true), {}};
    for (std::uint32_t k = between(rng, 1, 3); k > 0; --k) {
      // The seven floats are drawn in list order, three for the first group and four for the
      // second.
      const Frame frame{{random_float(rng), random_float(rng), random_float(rng)},
                        {random_float(rng), random_float(rng), random_float(rng), random_float(rng)}};
      area.locations.push_back({u32(rng), frame});
    }
    c.starter_areas.push_back(std::move(area));
  }
  // Three to five groups are drawn with keys from 1 to 13, each group before its key. A repeated
  // key replaces the earlier group.
  for (std::uint32_t i = between(rng, 3, 5); i > 0; --i) c.heritage_groups[between(rng, 1, 13)] = random_heritage_group(rng);
  return c;
}

}  // namespace quorvane::testing
