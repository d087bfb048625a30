/*
 * Reads and writes a palette as a u32 id, an i32 colour count, then that many u32 colours; pack
 * writes the same layout. unpack reads straight from a BinReader over the bytes rather than
 * through unpack_resource.
 */
#include "quorvane/dat/file_type/palette.hpp"

namespace quorvane {

ReadResult<Palette> Palette::read(BinReader& r) {
  Palette p;
  QV_FIELD(p.id, r.read_u32(), "id", "Palette");
  QV_FIELD(p.colors, read_i32_counted_values<std::uint32_t>(r), "colors", "Palette");
  return p;
}

std::vector<std::uint8_t> Palette::pack() const {
  BinWriter w;
  w.write_u32(id);
  w.write_i32(static_cast<std::int32_t>(colors.size()));
  for (const std::uint32_t c : colors) w.write_u32(c);
  return std::move(w).take();
}

Result<Palette> Palette::unpack(std::span<const std::uint8_t> bytes) {
  BinReader r(bytes);
  return read(r);
}

}  // namespace quorvane
