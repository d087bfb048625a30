#pragma once
// Surface textures (id prefix 0x05): the texture resources of one image,
// one per mip level.

#include <cstdint>
#include <span>
#include <vector>

#include "quorvane/dat/record_io.hpp"

namespace quorvane {

/// A surface texture as stored: id u32, unknown_int i32, unknown_byte u8,
/// then (at the unaligned offset 9) an i32 count and that many texture ids.
struct SurfaceTexture {
  std::uint32_t id = 0;  ///< the record's own file id
  std::int32_t unknown_int = 0;   ///< not interpreted; preserved
  std::uint8_t unknown_byte = 0;  ///< not interpreted; preserved
  /// Texture ids (prefix 0x06), one per mip level, in stored order.
  std::vector<std::uint32_t> textures;

  /// Decodes a surface texture. A missing, negative or too large count,
  /// or a missing id, fails in field 'textures'.
  static Result<SurfaceTexture> unpack(std::span<const std::uint8_t> bytes);
  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<SurfaceTexture> read(BinReader& r);

  /// Equal when every field is.
  bool operator==(const SurfaceTexture&) const = default;
};

}  // namespace quorvane
