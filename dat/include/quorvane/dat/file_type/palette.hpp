#pragma once
// Palette resources (id prefix 0x04): the colour list that palettized
// textures index into.

#include <cstdint>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "quorvane/dat/binary.hpp"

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
  /// The record's bytes: id, count, colours.
  std::vector<std::uint8_t> pack() const;

  /// The index of the colour nearest `argb` (0xAARRGGBB) among the first
  /// `limit` colours: the smallest sum of squared differences of A, R, G and
  /// B, the lowest index among equals (so an exact match is always found).
  /// None for an empty palette.
  std::optional<std::size_t> nearest(std::uint32_t argb, std::size_t limit = SIZE_MAX) const;

  /// A palette of at most `max_colors` colours made for an RGBA8 image:
  /// every distinct colour of the image, in order of first appearance, when
  /// there are that few; otherwise the means of the boxes a median cut
  /// over A, R, G, B leaves (each split across the widest channel of the
  /// box with the widest range, at the median pixel).
  static Palette for_image(std::uint32_t id, std::span<const std::uint8_t> rgba, std::size_t max_colors);

  bool operator==(const Palette&) const = default;
};

}  // namespace quorvane
