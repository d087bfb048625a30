#pragma once
// Palette resources (id prefix 0x04): the colour list that palettized
// textures index into.

#include <cstdint>
#include <span>
#include <vector>

#include "quorvane/dat/record_io.hpp"

namespace quorvane {

/// A palette as stored: id, i32 colour count, then the colours.
struct Palette {
  std::uint32_t id = 0;
  /// Colours as 0xAARRGGBB words (alpha in the top byte, blue in the low).
  std::vector<std::uint32_t> colors;

  /// Decodes a palette. A missing id fails in field 'id'; a missing or
  /// negative count, or a missing colour, fails in field 'colors'.
  static Result<Palette> unpack(std::span<const std::uint8_t> bytes);
  static ReadResult<Palette> read(BinReader& r);

  bool operator==(const Palette&) const = default;
};

}  // namespace quorvane
