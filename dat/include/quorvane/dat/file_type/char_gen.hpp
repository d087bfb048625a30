#pragma once
// The character generation table (portal 0x0E000002): where a new
// character may start, and per heritage group its character templates
// and, per gender, the appearance parts on offer (hair styles, eye and face
// strips, gear), each described by a compact object description.
//
// Several fields store a resource id relative to a fixed type base in a
// packed form of 2 or 4 bytes (see read_packed_data_id). Readers return the
// first error met, without field context of their own.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvane/dat/record_io.hpp"
#include "quorvane/dat/file_type/file_type.hpp"
#include "quorvane/dat/graphics.hpp"
#include "quorvane/dat/resource.hpp"

namespace quorvane {

/// Type bases of packed data ids.
inline constexpr std::uint32_t PALETTE_ID_BASE = 0x04000000;
inline constexpr std::uint32_t SURFACE_TEXTURE_ID_BASE = 0x05000000;
inline constexpr std::uint32_t GFX_OBJ_ID_BASE = 0x01000000;

/// A packed data id: a u16; if its top bit (0x8000) is clear the id is
/// base + that word (2 bytes), otherwise a second u16 follows and the id is
/// base + (((first & 0x3FFF) << 16) | second) (4 bytes; bit 0x4000 is ignored).
ReadResult<std::uint32_t> read_packed_data_id(BinReader& r, std::uint32_t base);
/// A packed palette id (base 0x04000000).
ReadResult<std::uint32_t> read_known_type_data_id(BinReader& r);

/// Exactly `count` elements of `T`, back to back (no stored count); used for
/// the texture and part changes of an ObjDesc.
template <class T>
ReadResult<std::vector<T>> read_exact_count_vec(BinReader& r, std::size_t count) {
  return read_list(r, count, T::MIN_SIZE, [&] { return T::read(r); });
}

/// A compact object description: palette swaps, texture changes and part
/// changes, starting and ending on a multiple of 4.
struct ObjDesc {
  /// A palette range swap: `offset` and `length` in palette entries (the
  /// stored bytes × 8; a stored length of 0 means 2048).
  struct Subpalette {
    static constexpr std::size_t MIN_SIZE = 4;
    std::uint32_t palette_id = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    static ReadResult<Subpalette> read(BinReader& r);
    bool operator==(const Subpalette&) const = default;
  };
  /// Replaces one surface texture of a part by another.
  struct TextureChange {
    static constexpr std::size_t MIN_SIZE = 5;
    std::uint8_t part_index = 0;
    std::uint32_t first_texture_id = 0;
    std::uint32_t second_texture_id = 0;
    static ReadResult<TextureChange> read(BinReader& r);
    bool operator==(const TextureChange&) const = default;
  };
  /// Replaces the mesh of one part.
  struct PartChange {
    static constexpr std::size_t MIN_SIZE = 3;
    std::uint8_t part_index = 0;
    std::uint32_t gfx_obj_id = 0;
    static ReadResult<PartChange> read(BinReader& r);
    bool operator==(const PartChange&) const = default;
  };

  std::optional<std::uint32_t> palette_id;  ///< present exactly when there are subpalettes
  std::vector<Subpalette> subpalettes;
  std::vector<TextureChange> texture_changes;
  std::vector<PartChange> part_changes;

  /// Pad, one skipped byte, the three u8 counts, the optional base palette,
  /// the subpalettes, texture changes and part changes, pad.
  static ReadResult<ObjDesc> read(BinReader& r);
  bool operator==(const ObjDesc&) const = default;
};

/// One starting location: an id and where it lies.
struct StarterLocation {
  std::uint32_t id = 0;
  Frame frame;
  static ReadResult<StarterLocation> read(BinReader& r);
  bool operator==(const StarterLocation&) const = default;
};

/// A named starting area and its locations.
struct StarterArea {
  std::string name;
  std::vector<StarterLocation> locations;
  static ReadResult<StarterArea> read(BinReader& r);
  bool operator==(const StarterArea&) const = default;
};

/// A character template of a heritage group.
struct CharacterTemplate {
  std::string name;
  std::array<std::uint32_t, 8> values{};
  std::vector<std::uint32_t> u32_list_1;
  std::vector<std::uint32_t> u32_list_2;
  static ReadResult<CharacterTemplate> read(BinReader& r);
  bool operator==(const CharacterTemplate&) const = default;
};

/// A hair style: two values and a flag around its description. The flag
/// byte is true exactly when it is 1; `value_2` follows it unaligned.
struct HairStyle {
  std::uint32_t value_1 = 0;
  bool flag = false;
  std::uint32_t value_2 = 0;
  ObjDesc obj_desc;
  static ReadResult<HairStyle> read(BinReader& r);
  bool operator==(const HairStyle&) const = default;
};

struct EyeStrip {
  std::uint32_t value_1 = 0;
  std::uint32_t value_2 = 0;
  ObjDesc obj_desc_1;
  ObjDesc obj_desc_2;
  static ReadResult<EyeStrip> read(BinReader& r);
  bool operator==(const EyeStrip&) const = default;
};

struct FaceStrip {
  std::uint32_t value = 0;
  ObjDesc obj_desc;
  static ReadResult<FaceStrip> read(BinReader& r);
  bool operator==(const FaceStrip&) const = default;
};

struct Gear {
  std::string name;
  std::uint32_t value_1 = 0;
  std::uint32_t value_2 = 0;
  static ReadResult<Gear> read(BinReader& r);
  bool operator==(const Gear&) const = default;
};

/// The appearance choices of one gender of a heritage group.
struct CharacterGenGender {
  std::string name;
  std::array<std::uint32_t, 9> values{};
  ObjDesc obj_desc;
  std::vector<std::uint32_t> u32_list_1;
  std::vector<HairStyle> hair_style_list;
  std::vector<std::uint32_t> u32_list_2;
  std::vector<EyeStrip> eye_strip_list;
  std::vector<FaceStrip> face_strip_list_1;
  std::vector<FaceStrip> face_strip_list_2;
  std::vector<Gear> gear_list_1;
  std::vector<Gear> gear_list_2;
  std::vector<Gear> gear_list_3;
  std::vector<Gear> gear_list_4;
  std::vector<std::uint32_t> u32_list_3;
  static ReadResult<CharacterGenGender> read(BinReader& r);
  bool operator==(const CharacterGenGender&) const = default;
};

/// A heritage group: its values, templates and genders. One byte, skipped
/// unread, precedes the genders map.
struct HeritageGroup {
  std::string name;
  std::array<std::uint32_t, 5> values{};
  std::vector<std::uint32_t> u32_list_1;
  std::vector<std::uint32_t> u32_list_2;
  std::vector<std::array<std::uint32_t, 3>> triple_list;
  std::vector<CharacterTemplate> templates;
  std::unordered_map<std::int32_t, CharacterGenGender> genders;
  static ReadResult<HeritageGroup> read(BinReader& r);
  bool operator==(const HeritageGroup&) const = default;
};

/// The character generation table: its id, 4 skipped bytes, the starter
/// areas, 1 skipped byte, the heritage groups. Bytes after the last group
/// are ignored.
struct CharGen {
  static constexpr std::uint32_t FILE_ID = CHAR_GEN_FILE_ID;
  /// Where the table lives: the portal namespace, under FILE_ID.
  static constexpr ResourceKey RESOURCE_KEY{EOR_PORTAL_NAMESPACE, FILE_ID};

  std::uint32_t id = 0;
  std::vector<StarterArea> starter_areas;
  std::unordered_map<std::uint32_t, HeritageGroup> heritage_groups;

  static ReadResult<CharGen> read(BinReader& r);
  static Result<CharGen> unpack(std::span<const std::uint8_t> bytes);
  bool operator==(const CharGen&) const = default;
};

}  // namespace quorvane
