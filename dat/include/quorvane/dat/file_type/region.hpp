#pragma once
// The region record (portal id 0x13000000): the outdoor world's name,
// landscape values, calendar, sky, ambient sounds, scene sound tables,
// terrain types and a few world-level ids. Most numbers mean nothing to the
// library; they are kept as 32-bit words exactly as stored.

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/dat/record_io.hpp"
#include "quorvane/dat/file_type/game_time.hpp"

namespace quorvane {

/// An object of the sky: six float parameters, its model, two more words.
/// Stored as nine words, then aligned to 4.
struct SkyObject {
  std::array<float, 6> float_params{};  ///< kept as read
  /// 0 (none), a GfxObj id (top byte 0x01) or a SetupModel id (top byte 0x02).
  std::uint32_t default_gfx_object_id = 0;
  std::array<std::uint32_t, 2> word_params{};  ///< kept as read

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<SkyObject> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const SkyObject&) const = default;
};

/// A sky keyframe: eleven words, aligned to 4, then a u32-counted list of
/// six-word entries, each aligned to 4. All kept as read.
struct SkyTimeOfDay {
  std::array<std::uint32_t, 11> words{};  ///< 11 words, kept as read
  std::vector<std::array<std::uint32_t, 6>> entries;  ///< 6-word entries, kept as read

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<SkyTimeOfDay> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const SkyTimeOfDay&) const = default;
};

/// A group of sky objects and keyframes, rolled by `chance`.
/// Stored as chance (f32), name (aligned pstring), then two u32-counted lists.
struct DayGroup {
  float chance = 0.0f;  ///< the chance of this kind of day
  std::string name;  ///< its name
  std::vector<SkyObject> sky_objects;  ///< the sky's objects
  std::vector<SkyTimeOfDay> sky_times;  ///< the sky through the day

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<DayGroup> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const DayGroup&) const = default;
};

/// The sky: two tick sizes (f64), aligned to 4, then u32-counted day groups.
struct SkyDesc {
  double tick_size = 0.0;  ///< kept as read
  double light_tick_size = 0.0;  ///< kept as read
  std::vector<DayGroup> day_groups;  ///< the kinds of day

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<SkyDesc> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const SkyDesc&) const = default;
};

/// An ambient sound: five words.
struct AmbientSoundDesc {
  std::uint32_t s_type = 0;  ///< the sound, kept as read
  float volume = 0.0f;  ///< its volume, kept as read
  float base_chance = 0.0f;  ///< 0.0 marks a continuous sound
  float min_rate = 0.0f;  ///< kept as read
  float max_rate = 0.0f;  ///< kept as read

  /// True exactly when `base_chance` is 0.0.
  bool is_continuous() const { return base_chance == 0.0f; }

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<AmbientSoundDesc> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const AmbientSoundDesc&) const = default;
};

/// A sound table with the ambient sounds it rolls: stb_id (u32), then a
/// u32-counted list of sounds.
struct AmbientSTBDesc {
  std::uint32_t stb_id = 0;  ///< file id of a SoundTable
  std::vector<AmbientSoundDesc> sounds;  ///< its ambient sounds

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<AmbientSTBDesc> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const AmbientSTBDesc&) const = default;
};

/// The ambient sounds: a u32-counted list of sound tables.
struct SoundDesc {
  std::vector<AmbientSTBDesc> stbs;  ///< the ambient sound sets

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<SoundDesc> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const SoundDesc&) const = default;
};

/// A scene type: the index of its entry in SoundDesc::stbs (-1 for none),
/// then a u32-counted list of scene ids.
struct SceneType {
  std::int32_t stb_index = -1;  ///< see above
  std::vector<std::uint32_t> scenes;  ///< the scene ids

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<SceneType> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const SceneType&) const = default;
};

/// The scene types: a u32-counted list.
struct SceneDesc {
  std::vector<SceneType> scene_types;  ///< the scene types

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<SceneDesc> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const SceneDesc&) const = default;
};

/// A terrain type: name (aligned pstring), type_word (u32), then a
/// u32-counted list of u32 indices. Kept as read.
struct TerrainType {
  std::string name;  ///< its name
  std::uint32_t type_word = 0;  ///< kept as read
  std::vector<std::uint32_t> indices;  ///< kept as read

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<TerrainType> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const TerrainType&) const = default;
};

/// The terrain types and the terrain-surface block, all kept as read:
/// u32-counted terrain types, two words, three u32-counted lists of word
/// pairs, then a u32-counted list of eleven-word entries.
struct TerrainDesc {
  /// Two words, kept as read.
  using WordPair = std::pair<std::uint32_t, std::uint32_t>;

  std::vector<TerrainType> terrain_types;  ///< the terrain types, indexed by a terrain word's type
  std::uint32_t surface_word_a = 0;  ///< kept as read
  std::uint32_t surface_word_b = 0;  ///< kept as read
  std::vector<WordPair> surface_pairs_1;  ///< kept as read
  std::vector<WordPair> surface_pairs_2;  ///< kept as read
  std::vector<WordPair> surface_pairs_3;  ///< kept as read
  std::vector<std::array<std::uint32_t, 11>> surface_entries;  ///< kept as read

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<TerrainDesc> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const TerrainDesc&) const = default;
};

/// World-level ids: six u32 in this order.
struct RegionMisc {
  std::uint32_t version = 0;  ///< kept as read
  std::uint32_t game_map_id = 0;  ///< the game map's id
  std::uint32_t autotest_map_id = 0;  ///< kept as read
  std::uint32_t autotest_map_size = 0;  ///< kept as read
  std::uint32_t clear_cell_id = 0;  ///< kept as read
  std::uint32_t clear_monster_id = 0;  ///< kept as read

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<RegionMisc> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const RegionMisc&) const = default;
};

/// The region record. Stored as id, region_number, version, name (aligned
/// pstring), 8 landscape words, 256 landscape-table words, the calendar,
/// parts_mask, then the optional parts in the order sky, sound, scene,
/// the terrain description (always) and the misc ids.
struct Region {
  // parts_mask bits; no other bit has an effect.
  static constexpr std::uint32_t HasSoundInfo = 0x1;  ///< parts_mask bit: sound_info is stored
  static constexpr std::uint32_t HasSceneInfo = 0x2;  ///< parts_mask bit: scene_info is stored
  static constexpr std::uint32_t HasSkyInfo = 0x10;  ///< parts_mask bit: sky_info is stored
  static constexpr std::uint32_t HasRegionMisc = 0x200;  ///< parts_mask bit: region_misc is stored

  /// Indices of the landscape values that hold f32 bits (the 3rd and 6th).
  static constexpr std::size_t LANDSCAPE_FLOAT_A = 2;
  static constexpr std::size_t LANDSCAPE_FLOAT_B = 5;  ///< see LANDSCAPE_FLOAT_A

  std::uint32_t id = 0;             ///< 0x13000000 in retail data
  std::uint32_t region_number = 0;  ///< 1 in retail data
  std::uint32_t version = 0;  ///< kept as read
  std::string name;  ///< the region's name
  /// Eight words kept as read; those at LANDSCAPE_FLOAT_A and _B are f32.
  std::array<std::uint32_t, 8> landscape_values{};
  std::array<std::uint32_t, 256> landscape_table{};  ///< 256 words, kept as read
  GameTime game_time;  ///< the calendar
  std::uint32_t parts_mask = 0;  ///< which optional parts are stored (the Has bits)
  std::optional<SkyDesc> sky_info;  ///< the sky, when stored
  std::optional<SoundDesc> sound_info;  ///< the ambient sounds, when stored
  std::optional<SceneDesc> scene_info;  ///< the scenery, when stored
  TerrainDesc terrain_info;  ///< the terrain types and their surfaces
  std::optional<RegionMisc> region_misc;  ///< more ids, when stored

  /// A landscape value read as the f32 its bits hold.
  float landscape_float(std::size_t index) const { return std::bit_cast<float>(landscape_values.at(index)); }

  /// Reads a region from the reader's position; leaves the reader just
  /// after the last part read.
  static ReadResult<Region> read(BinReader& r);
  /// Decodes a region resource; bytes after the record are not examined.
  static Result<Region> unpack(std::span<const std::uint8_t> bytes);

  /// Equal when every field is.
  bool operator==(const Region&) const = default;
};

}  // namespace quorvane
