/*
 * Decodes a surface texture: an id, two unnamed header values, then an i32-counted list of texture
 * ids, which surface rendering indexes by mip level.
 */
#include "quorvane/dat/file_type/surface_texture.hpp"

#include "quorvane/dat/binary.hpp"

namespace quorvane {

ReadResult<SurfaceTexture> SurfaceTexture::read(BinReader& r) {
  SurfaceTexture t;
  QV_FIELD(t.id, r.read_u32(), "id", "SurfaceTexture");
  QV_FIELD(t.unknown_int, r.read_i32(), "unknown_int", "SurfaceTexture");
  QV_FIELD(t.unknown_byte, r.read_u8(), "unknown_byte", "SurfaceTexture");
  QV_FIELD(t.textures, read_i32_counted_values<std::uint32_t>(r), "textures", "SurfaceTexture");
  return t;
}

Result<SurfaceTexture> SurfaceTexture::unpack(std::span<const std::uint8_t> bytes) {
  BinReader r(bytes);
  return read(r);
}

}  // namespace quorvane
