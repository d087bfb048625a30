#pragma once
// A rectangle of the landblock grid. Landblock (x, y) is the 192 m square
// whose terrain record is (x << 24) | (y << 16) | 0xFFFF; x runs east, y
// north, both 0x00 to 0xFF. An area names its two corner landblocks, and
// both are inside it: "A8B3:AAB5" is the 3 x 3 landblocks from 0xA8B3 to
// 0xAAB5.

#include <cstdint>
#include <string>
#include <string_view>

#include "quorvane/dat/error.hpp"

namespace quorvane {

struct LandblockArea {
  std::uint8_t west = 0x00;   ///< lowest x
  std::uint8_t south = 0x00;  ///< lowest y
  std::uint8_t east = 0xFE;   ///< highest x, included
  std::uint8_t north = 0xFE;  ///< highest y, included

  std::uint32_t width() const { return std::uint32_t{east} - west + 1; }
  std::uint32_t height() const { return std::uint32_t{north} - south + 1; }
  std::uint32_t count() const { return width() * height(); }
  bool contains(std::uint32_t x, std::uint32_t y) const { return x >= west && x <= east && y >= south && y <= north; }

  bool operator==(const LandblockArea&) const = default;
};

/// The retail world: the 255 x 255 landblocks 0x0000 to 0xFEFE.
inline constexpr LandblockArea WHOLE_WORLD{};

/// Reads "XXYY:XXYY": two corner landblocks as four hex digits each (either
/// case, an optional "0x"), in any order. Fails with DatError::Other
/// naming the text for anything else.
Result<LandblockArea> parse_landblock_area(std::string_view text);

/// "A8B3:AAB5": the south-west corner, then the north-east one.
std::string to_string(const LandblockArea& area);

/// A landblock's side, and a cell's (a landblock is 8 x 8 cells), in metres.
inline constexpr float LANDBLOCK_M = 192.0f;
inline constexpr float CELL_M = 24.0f;

/// The terrain record id of landblock (x, y): (x << 24) | (y << 16) | 0xFFFF.
constexpr std::uint32_t landblock_terrain_id(std::uint32_t x, std::uint32_t y) {
  return ((x & 0xFF) << 24) | ((y & 0xFF) << 16) | 0xFFFFu;
}

}  // namespace quorvane
