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
    static constexpr std::size_t MIN_SIZE = 4;  ///< bytes of the smallest stored form
    std::uint32_t palette_id = 0;  ///< the palette swapped in
    std::uint32_t offset = 0;  ///< the first palette entry replaced
    std::uint32_t length = 0;  ///< how many entries
    /// Reads the record at the reader's position, fields in wire order.
    static ReadResult<Subpalette> read(BinReader& r);
    /// Equal when every field is.
    bool operator==(const Subpalette&) const = default;
  };
  /// Replaces one surface texture of a part by another.
  struct TextureChange {
    static constexpr std::size_t MIN_SIZE = 5;  ///< bytes of the smallest stored form
    std::uint8_t part_index = 0;  ///< the part whose texture changes
    std::uint32_t first_texture_id = 0;  ///< the surface texture replaced
    std::uint32_t second_texture_id = 0;  ///< the surface texture put in its place
    /// Reads the record at the reader's position, fields in wire order.
    static ReadResult<TextureChange> read(BinReader& r);
    /// Equal when every field is.
    bool operator==(const TextureChange&) const = default;
  };
  /// Replaces the mesh of one part.
  struct PartChange {
    static constexpr std::size_t MIN_SIZE = 3;  ///< bytes of the smallest stored form
    std::uint8_t part_index = 0;  ///< the part replaced
    std::uint32_t gfx_obj_id = 0;  ///< the mesh put in its place
    /// Reads the record at the reader's position, fields in wire order.
    static ReadResult<PartChange> read(BinReader& r);
    /// Equal when every field is.
    bool operator==(const PartChange&) const = default;
  };

  std::optional<std::uint32_t> palette_id;  ///< present exactly when there are subpalettes
  std::vector<Subpalette> subpalettes;  ///< palette range swaps
  std::vector<TextureChange> texture_changes;  ///< surface textures replaced
  std::vector<PartChange> part_changes;  ///< parts replaced

  /// Pad, one skipped byte, the three u8 counts, the optional base palette,
  /// the subpalettes, texture changes and part changes, pad.
  static ReadResult<ObjDesc> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const ObjDesc&) const = default;
};

/// One starting location: an id and where it lies.
struct StarterLocation {
  std::uint32_t id = 0;  ///< the location's id
  Frame frame;           ///< where it lies
  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<StarterLocation> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const StarterLocation&) const = default;
};

/// A named starting area and its locations.
struct StarterArea {
  std::string name;  ///< its name
  std::vector<StarterLocation> locations;  ///< its starting locations
  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<StarterArea> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const StarterArea&) const = default;
};

/// A character template of a heritage group.
struct CharacterTemplate {
  std::string name;  ///< its name
  std::array<std::uint32_t, 8> values{};  ///< kept as read
  std::vector<std::uint32_t> u32_list_1;  ///< kept as read
  std::vector<std::uint32_t> u32_list_2;  ///< kept as read
  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<CharacterTemplate> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const CharacterTemplate&) const = default;
};

/// A hair style: two values and a flag around its description. The flag
/// byte is true exactly when it is 1; `value_2` follows it unaligned.
struct HairStyle {
  std::uint32_t value_1 = 0;  ///< kept as read
  bool flag = false;  ///< true exactly when the stored byte is 1
  std::uint32_t value_2 = 0;  ///< kept as read
  ObjDesc obj_desc;  ///< how it changes the character's look
  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<HairStyle> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const HairStyle&) const = default;
};

/// An eye strip: two values and two looks.
struct EyeStrip {
  std::uint32_t value_1 = 0;  ///< kept as read
  std::uint32_t value_2 = 0;  ///< kept as read
  ObjDesc obj_desc_1;  ///< the first look it gives
  ObjDesc obj_desc_2;  ///< the second look it gives
  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<EyeStrip> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const EyeStrip&) const = default;
};

/// A face strip: a value and a look.
struct FaceStrip {
  std::uint32_t value = 0;  ///< kept as read
  ObjDesc obj_desc;  ///< the look it gives
  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<FaceStrip> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const FaceStrip&) const = default;
};

/// A piece of starting gear: its name and two values.
struct Gear {
  std::string name;  ///< its name
  std::uint32_t value_1 = 0;  ///< kept as read
  std::uint32_t value_2 = 0;  ///< kept as read
  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<Gear> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const Gear&) const = default;
};

/// The appearance choices of one gender of a heritage group.
struct CharacterGenGender {
  std::string name;  ///< its name
  std::array<std::uint32_t, 9> values{};  ///< kept as read
  ObjDesc obj_desc;  ///< the base look
  std::vector<std::uint32_t> u32_list_1;  ///< kept as read
  std::vector<HairStyle> hair_style_list;  ///< the hair styles on offer
  std::vector<std::uint32_t> u32_list_2;  ///< kept as read
  std::vector<EyeStrip> eye_strip_list;  ///< the eye strips on offer
  std::vector<FaceStrip> face_strip_list_1;  ///< face strips on offer (first list)
  std::vector<FaceStrip> face_strip_list_2;  ///< face strips on offer (second list)
  std::vector<Gear> gear_list_1;  ///< gear on offer (first list)
  std::vector<Gear> gear_list_2;  ///< gear on offer (second list)
  std::vector<Gear> gear_list_3;  ///< gear on offer (third list)
  std::vector<Gear> gear_list_4;  ///< gear on offer (fourth list)
  std::vector<std::uint32_t> u32_list_3;  ///< kept as read
  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<CharacterGenGender> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const CharacterGenGender&) const = default;
};

/// A heritage group: its values, templates and genders. One byte, skipped
/// unread, precedes the genders map.
struct HeritageGroup {
  std::string name;  ///< its name
  std::array<std::uint32_t, 5> values{};  ///< kept as read
  std::vector<std::uint32_t> u32_list_1;  ///< kept as read
  std::vector<std::uint32_t> u32_list_2;  ///< kept as read
  std::vector<std::array<std::uint32_t, 3>> triple_list;  ///< kept as read
  std::vector<CharacterTemplate> templates;  ///< its character templates
  std::unordered_map<std::int32_t, CharacterGenGender> genders;  ///< the appearance choices per gender
  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<HeritageGroup> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const HeritageGroup&) const = default;
};

/// The character generation table: its id, 4 skipped bytes, the starter
/// areas, 1 skipped byte, the heritage groups. Bytes after the last group
/// are ignored.
struct CharGen {
  /// The table's one id in the portal database.
  static constexpr std::uint32_t FILE_ID = CHAR_GEN_FILE_ID;
  /// Where the table lives: the portal namespace, under FILE_ID.
  static constexpr ResourceKey RESOURCE_KEY{EOR_PORTAL_NAMESPACE, FILE_ID};

  std::uint32_t id = 0;  ///< the record's own file id
  std::vector<StarterArea> starter_areas;  ///< where a new character may start
  std::unordered_map<std::uint32_t, HeritageGroup> heritage_groups;  ///< the heritage groups, by key

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<CharGen> read(BinReader& r);
  /// Decodes a whole resource's bytes as this record.
  static Result<CharGen> unpack(std::span<const std::uint8_t> bytes);
  /// Equal when every field is.
  bool operator==(const CharGen&) const = default;
};

}  // namespace quorvane
