#pragma once
// Wire-format helpers shared by the test kit's record builders. They write
// the shapes straight from their byte layout, independently of the
// library's own writers, so a builder's bytes can check a decoder.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/graphics.hpp"
#include "quorvane/dat/text.hpp"

namespace quorvane::testing {

inline void put_bytes(BinWriter& w, std::string_view bytes) {
  w.write_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

/// Zero bytes up to a multiple of 4 from the start of the resource.
inline void pad(BinWriter& w) {
  while (w.position() % 4 != 0) w.write_u8(0);
}

/// u16 length, windows-1252 bytes, pad.
inline void put_aligned_text(BinWriter& w, std::string_view text) {
  const std::string bytes = encode_windows1252(text);
  w.write_u16(static_cast<std::uint16_t>(bytes.size()));
  put_bytes(w, bytes);
  pad(w);
}

/// 1, 2 or 4 bytes, the form chosen by the top two bits of the first; the
/// 4-byte form ends with the low 16 bits as a little-endian word.
inline void put_compressed(BinWriter& w, std::uint32_t v) {
  if (v < 0x80) {
    w.write_u8(static_cast<std::uint8_t>(v));
  } else if (v < 0x4000) {
    w.write_u8(static_cast<std::uint8_t>(0x80 | (v >> 8)));
    w.write_u8(static_cast<std::uint8_t>(v));
  } else {
    w.write_u8(static_cast<std::uint8_t>(0xC0 | (v >> 24)));
    w.write_u8(static_cast<std::uint8_t>(v >> 16));
    w.write_u16(static_cast<std::uint16_t>(v));
  }
}

inline void put_vector3(BinWriter& w, const Vector3& v) {
  w.write_f32(v.x);
  w.write_f32(v.y);
  w.write_f32(v.z);
}

/// Origin, then the orientation with w first.
inline void put_frame(BinWriter& w, const Frame& f) {
  put_vector3(w, f.origin);
  w.write_f32(f.orientation.w);
  w.write_f32(f.orientation.x);
  w.write_f32(f.orientation.y);
  w.write_f32(f.orientation.z);
}

}  // namespace quorvane::testing
