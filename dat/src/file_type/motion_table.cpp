/*
 * Parses a motion table resource: an id, a default style, a style-to-default map, then a cycle map
 * and a modifier map of MotionData, then links stored as a map of such maps. Each MotionData holds
 * three header bytes padded to a 4-byte boundary, its animation entries, and velocity and omega
 * when its flags say so. Only reading is shown; parse_motion_data_map is the shared
 * count-then-entries reader for the three MotionData maps.
 */
#include "quorvane/dat/file_type/motion_table.hpp"

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/graphics.hpp"

namespace quorvane {

namespace {
// Four u32 words per AnimData; this bounds how much an untrusted count may reserve.
constexpr std::size_t ANIM_DATA_SIZE = 16;
}  // namespace

ReadResult<AnimData> AnimData::read(BinReader& r) {
  AnimData a;
  QV_TRY(a.words, (read_array<std::uint32_t, 4>(r)));
  return a;
}

ReadResult<MotionData> MotionData::read(BinReader& r) {
  MotionData m;
  QV_TRY(const std::uint8_t anim_count, r.read_u8());
  QV_TRY(m.bitfield, r.read_u8());
  QV_TRY(const std::uint8_t stored_flags, r.read_u8());
  // Only the velocity and omega bits are kept, so `flags` never reports any other stored bit.
  m.flags = stored_flags & (HAS_VELOCITY | HAS_OMEGA);
  // The three header bytes are padded out to the next 4-byte boundary before the animation
  // entries.
  r.align4();
  QV_TRY(m.anims, read_list(r, anim_count, ANIM_DATA_SIZE, [&] { return AnimData::read(r); }));
  if (m.flags & HAS_VELOCITY) {
    QV_TRY(m.velocity, read_vector3(r));
  }
  if (m.flags & HAS_OMEGA) {
    QV_TRY(m.omega, read_vector3(r));
  }
  return m;
}

ReadResult<MotionDataMap> parse_motion_data_map(BinReader& r) {
  QV_TRY(const std::uint32_t count, r.read_u32());
  return read_keyed_entries<std::uint32_t>(r, count, [&] { return MotionData::read(r); });
}

ReadResult<MotionTable> MotionTable::read(BinReader& r) {
  MotionTable t;
  QV_TRY(t.id, r.read_u32());
  QV_TRY(t.default_style, r.read_u32());
  QV_TRY(const std::uint32_t style_count, r.read_u32());
  QV_TRY(t.style_defaults, read_keyed_entries<std::uint32_t>(r, style_count, [&] { return r.read_u32(); }));
  QV_TRY(t.cycles, parse_motion_data_map(r));
  QV_TRY(t.modifiers, parse_motion_data_map(r));
  QV_TRY(const std::uint32_t link_count, r.read_u32());
  QV_TRY(t.links, read_keyed_entries<std::uint32_t>(r, link_count, [&] { return parse_motion_data_map(r); }));
  return t;
}

Result<MotionTable> MotionTable::unpack(std::span<const std::uint8_t> bytes) {
  return unpack_resource(bytes, MotionTable::read);
}

}  // namespace quorvane
