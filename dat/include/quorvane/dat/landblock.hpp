#pragma once
// Landblock terrain: the 9 x 9 vertex grid of one 192 m landblock, as the
// cell database stores it under id (x << 24) | (y << 16) | 0xFFFF.

#include <array>
#include <cstdint>
#include <span>

#include "quorvane/dat/error.hpp"

namespace quorvane {

/// The terrain record of one landblock: a terrain word and a raw height byte
/// for each of its 9 x 9 vertices (24 m apart). Both grids are x-major: the
/// vertex (x, y) is at index x * 9 + y, x running east.
struct CellLandblock {
  /// Vertices along one side of the grid.
  static constexpr std::size_t GRID_SIDE = 9;
  /// Vertices in the grid, and the length of `terrain` and `height`.
  static constexpr std::size_t VERTEX_COUNT = GRID_SIDE * GRID_SIDE;
  /// Length of the stored record: id, has_objects, the terrain words, the heights.
  static constexpr std::size_t STORED_SIZE = 4 + 4 + 2 * VERTEX_COUNT + VERTEX_COUNT;

  std::uint32_t id = 0;           ///< (x << 24) | (y << 16) | 0xFFFF
  std::uint32_t has_objects = 0;  ///< flag word, kept as read
  std::array<std::uint16_t, VERTEX_COUNT> terrain{};  ///< terrain words, x-major
  std::array<std::uint8_t, VERTEX_COUNT> height{};    ///< raw height bytes, x-major

  /// Decodes the 251-byte record at the start of `bytes`; later bytes are
  /// ignored. A short buffer fails naming the field it ended in.
  static Result<CellLandblock> unpack(std::span<const std::uint8_t> bytes);

  /// The terrain word of vertex (x, y); 0 when x or y is outside 0..=8.
  std::uint16_t terrain_at(std::size_t x, std::size_t y) const {
    if (x >= GRID_SIDE || y >= GRID_SIDE) return 0;
    return terrain[x * GRID_SIDE + y];
  }

  /// Equal when every field is.
  bool operator==(const CellLandblock&) const = default;
};

// A terrain word packs three fields: road code in bits 0-1, terrain type in
// bits 2-6 and scenery code in bits 11-15 (bits 7-10 are not decoded).

/// The road code of a terrain word (0-3).
constexpr std::uint8_t terrain_road(std::uint16_t word) { return static_cast<std::uint8_t>(word & 0x3); }
/// The terrain type of a terrain word (0-31).
constexpr std::uint8_t terrain_type(std::uint16_t word) { return static_cast<std::uint8_t>((word >> 2) & 0x1F); }
/// The scenery code of a terrain word (0-31).
constexpr std::uint8_t terrain_scenery(std::uint16_t word) { return static_cast<std::uint8_t>(word >> 11); }

}  // namespace quorvane
