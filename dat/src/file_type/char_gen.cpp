/*
 * Reads the character-generation resource, a tree of records whose static read methods take their
 * fields in stream order from one shared BinReader. Counted lists read a compressed count and pass
 * a per-element minimum size to read_list. Ids inside ObjDesc are packed into one or two 16-bit
 * words and offset by a base for each id type. CharGen reads its starter areas and then a map of
 * heritage groups; each group holds a map of genders, and each gender holds its appearance lists.
 */
#include "quorvane/dat/file_type/char_gen.hpp"

#include "quorvane/dat/binary.hpp"

namespace quorvane {

namespace {

// A counted list of records; `min_size` is the fewest bytes one element
// can take, which bounds what a lying count may reserve.
template <class T>
ReadResult<std::vector<T>> read_records(BinReader& r, std::size_t min_size) {
  QV_TRY(const std::uint32_t count, read_compressed_u32(r));
  return read_list(r, count, min_size, [&] { return T::read(r); });
}

// A counted list of u32.
ReadResult<std::vector<std::uint32_t>> read_u32_list(BinReader& r) {
  QV_TRY(const std::uint32_t count, read_compressed_u32(r));
  return read_values<std::uint32_t>(r, count);
}

// Fewest bytes of each element kind: a .NET string takes at least its
// 1-byte length, a counted list its 1-byte count, an ObjDesc 4 bytes.
constexpr std::size_t STARTER_AREA_MIN_SIZE = 1 + 1;
// Exact size: a u32 id followed by a 28-byte frame.
constexpr std::size_t STARTER_LOCATION_SIZE = 4 + 28;
// A 1-byte name length, eight u32 values, then two 1-byte list counts.
constexpr std::size_t TEMPLATE_MIN_SIZE = 1 + 8 * 4 + 2;
constexpr std::size_t GENDER_MIN_SIZE = 1 + 9 * 4 + 4 + 10;
// HairStyle: two u32 values and a flag byte (9), then an ObjDesc (4). EyeStrip: two u32 values,
// then two ObjDescs. FaceStrip: one u32 and an ObjDesc. Gear: a name length byte and two u32
// values.
constexpr std::size_t HAIR_STYLE_MIN_SIZE = 9 + 4;
constexpr std::size_t EYE_STRIP_MIN_SIZE = 8 + 4 + 4;
constexpr std::size_t FACE_STRIP_MIN_SIZE = 4 + 4;
constexpr std::size_t GEAR_MIN_SIZE = 1 + 8;

}  // namespace

// When the top bit of the first word is clear, that word alone is the offset. Otherwise its low 14
// bits form the high half above a second word. Example: 0x0123 gives base + 0x123, and 0x8001
// followed by 0x0002 gives base + 0x00010002.
ReadResult<std::uint32_t> read_packed_data_id(BinReader& r, std::uint32_t base) {
  QV_TRY(const std::uint16_t first, r.read_u16());
  if ((first & 0x8000) == 0) return base + first;
  QV_TRY(const std::uint16_t second, r.read_u16());
  return base + ((std::uint32_t{first} & 0x3FFF) << 16 | second);
}

// Ids of this kind are always offset from the palette base.
ReadResult<std::uint32_t> read_known_type_data_id(BinReader& r) { return read_packed_data_id(r, PALETTE_ID_BASE); }

ReadResult<ObjDesc::Subpalette> ObjDesc::Subpalette::read(BinReader& r) {
  Subpalette s;
  QV_TRY(s.palette_id, read_known_type_data_id(r));
  QV_TRY(const std::uint8_t offset, r.read_u8());
  QV_TRY(const std::uint8_t length, r.read_u8());
  // Offset and length are stored in units of 8, and a stored length of 0 becomes 2048. Example:
  // offset 3 and length 4 give 24 and 32.
  s.offset = std::uint32_t{offset} * 8;
  s.length = length == 0 ? 2048 : std::uint32_t{length} * 8;
  return s;
}

ReadResult<ObjDesc::TextureChange> ObjDesc::TextureChange::read(BinReader& r) {
  TextureChange c;
  QV_TRY(c.part_index, r.read_u8());
  QV_TRY(c.first_texture_id, read_packed_data_id(r, SURFACE_TEXTURE_ID_BASE));
  QV_TRY(c.second_texture_id, read_packed_data_id(r, SURFACE_TEXTURE_ID_BASE));
  return c;
}

ReadResult<ObjDesc::PartChange> ObjDesc::PartChange::read(BinReader& r) {
  PartChange c;
  QV_TRY(c.part_index, r.read_u8());
  QV_TRY(c.gfx_obj_id, read_packed_data_id(r, GFX_OBJ_ID_BASE));
  return c;
}

ReadResult<ObjDesc> ObjDesc::read(BinReader& r) {
  ObjDesc d;
  // The record starts on a 4-byte boundary with one byte that is skipped. The base palette id is
  // present only when there is at least one subpalette, and the closing align4 leaves the reader
  // on a boundary for the next field.
  r.align4();
  r.skip(1);
  QV_TRY(const std::uint8_t subpalette_count, r.read_u8());
  QV_TRY(const std::uint8_t texture_change_count, r.read_u8());
  QV_TRY(const std::uint8_t part_change_count, r.read_u8());
  if (subpalette_count > 0) {
    QV_TRY(d.palette_id, read_known_type_data_id(r));
  }
  // The three lists follow in the same order as the counts read above.
  QV_TRY(d.subpalettes, read_exact_count_vec<Subpalette>(r, subpalette_count));
  QV_TRY(d.texture_changes, read_exact_count_vec<TextureChange>(r, texture_change_count));
  QV_TRY(d.part_changes, read_exact_count_vec<PartChange>(r, part_change_count));
  r.align4();
  return d;
}

ReadResult<StarterLocation> StarterLocation::read(BinReader& r) {
  StarterLocation l;
  QV_TRY(l.id, r.read_u32());
  QV_TRY(l.frame, read_frame(r));
  return l;
}

ReadResult<StarterArea> StarterArea::read(BinReader& r) {
  StarterArea a;
  QV_TRY(a.name, read_dotnet_string(r));
  QV_TRY(a.locations, read_records<StarterLocation>(r, STARTER_LOCATION_SIZE));
  return a;
}

ReadResult<CharacterTemplate> CharacterTemplate::read(BinReader& r) {
  CharacterTemplate t;
  QV_TRY(t.name, read_dotnet_string(r));
  QV_TRY(t.values, (read_array<std::uint32_t, 8>(r)));
  QV_TRY(t.u32_list_1, read_u32_list(r));
  QV_TRY(t.u32_list_2, read_u32_list(r));
  return t;
}

ReadResult<HairStyle> HairStyle::read(BinReader& r) {
  HairStyle h;
  QV_TRY(h.value_1, r.read_u32());
  QV_TRY(const std::uint8_t flag, r.read_u8());
  // Only a stored 1 reads as true; every other byte reads as false.
  h.flag = flag == 1;
  QV_TRY(h.value_2, r.read_u32());
  QV_TRY(h.obj_desc, ObjDesc::read(r));
  return h;
}

ReadResult<EyeStrip> EyeStrip::read(BinReader& r) {
  EyeStrip e;
  QV_TRY(e.value_1, r.read_u32());
  QV_TRY(e.value_2, r.read_u32());
  QV_TRY(e.obj_desc_1, ObjDesc::read(r));
  QV_TRY(e.obj_desc_2, ObjDesc::read(r));
  return e;
}

ReadResult<FaceStrip> FaceStrip::read(BinReader& r) {
  FaceStrip f;
  QV_TRY(f.value, r.read_u32());
  QV_TRY(f.obj_desc, ObjDesc::read(r));
  return f;
}

ReadResult<Gear> Gear::read(BinReader& r) {
  Gear g;
  QV_TRY(g.name, read_dotnet_string(r));
  QV_TRY(g.value_1, r.read_u32());
  QV_TRY(g.value_2, r.read_u32());
  return g;
}

ReadResult<CharacterGenGender> CharacterGenGender::read(BinReader& r) {
  CharacterGenGender g;
  QV_TRY(g.name, read_dotnet_string(r));
  QV_TRY(g.values, (read_array<std::uint32_t, 9>(r)));
  QV_TRY(g.obj_desc, ObjDesc::read(r));
  QV_TRY(g.u32_list_1, read_u32_list(r));
  QV_TRY(g.hair_style_list, read_records<HairStyle>(r, HAIR_STYLE_MIN_SIZE));
  QV_TRY(g.u32_list_2, read_u32_list(r));
  QV_TRY(g.eye_strip_list, read_records<EyeStrip>(r, EYE_STRIP_MIN_SIZE));
  QV_TRY(g.face_strip_list_1, read_records<FaceStrip>(r, FACE_STRIP_MIN_SIZE));
  QV_TRY(g.face_strip_list_2, read_records<FaceStrip>(r, FACE_STRIP_MIN_SIZE));
  QV_TRY(g.gear_list_1, read_records<Gear>(r, GEAR_MIN_SIZE));
  QV_TRY(g.gear_list_2, read_records<Gear>(r, GEAR_MIN_SIZE));
  QV_TRY(g.gear_list_3, read_records<Gear>(r, GEAR_MIN_SIZE));
  QV_TRY(g.gear_list_4, read_records<Gear>(r, GEAR_MIN_SIZE));
  QV_TRY(g.u32_list_3, read_u32_list(r));
  return g;
}

ReadResult<HeritageGroup> HeritageGroup::read(BinReader& r) {
  HeritageGroup h;
  QV_TRY(h.name, read_dotnet_string(r));
  QV_TRY(h.values, (read_array<std::uint32_t, 5>(r)));
  QV_TRY(h.u32_list_1, read_u32_list(r));
  QV_TRY(h.u32_list_2, read_u32_list(r));
  QV_TRY(const std::uint32_t triple_count, read_compressed_u32(r));
  // Each triple is three u32 values, so 12 bytes is the exact size of one element.
  QV_TRY(h.triple_list, read_list(r, triple_count, 12, [&] { return read_array<std::uint32_t, 3>(r); }));
  QV_TRY(h.templates, read_records<CharacterTemplate>(r, TEMPLATE_MIN_SIZE));
  // The byte skipped here, like the 4 bytes after the CharGen id and the byte before its heritage
  // map, is not stored anywhere.
  r.skip(1);
  // Genders are keyed by a signed 32-bit value, whereas heritage groups are keyed by an unsigned
  // one.
  QV_TRY(h.genders, read_smart_map<std::int32_t>(r, [&] { return CharacterGenGender::read(r); }));
  return h;
}

ReadResult<CharGen> CharGen::read(BinReader& r) {
  CharGen c;
  QV_TRY(c.id, r.read_u32());
  r.skip(4);
  QV_TRY(c.starter_areas, read_records<StarterArea>(r, STARTER_AREA_MIN_SIZE));
  r.skip(1);
  QV_TRY(c.heritage_groups, read_smart_map<std::uint32_t>(r, [&] { return HeritageGroup::read(r); }));
  return c;
}

Result<CharGen> CharGen::unpack(std::span<const std::uint8_t> bytes) {
  return unpack_resource(bytes, &CharGen::read);
}

}  // namespace quorvane
