#pragma once
// A motion table (portal ids 0x09xxxxxx): per style, its default motion, and
// the motion data of cycles, modifiers and links — the animations each plays
// and the linear (velocity) and angular (omega) velocity it implies.
//
// Keys that combine a style and a motion hold the style's low 16 bits in the
// upper half: the cycle of motion M in style S is under (S << 16) | M's low bits.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "quorvane/common/math.hpp"
#include "quorvane/dat/record_io.hpp"

namespace quorvane {

/// One animation reference of a motion: four words, kept as read.
struct AnimData {
  std::array<std::uint32_t, 4> words{};  ///< kept as read; the exports take a word for an animation id when the sources hold one

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<AnimData> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const AnimData&) const = default;
};

/// Stored as an anim count (u8), bitfield (u8), flags (u8), padding to a
/// multiple of 4, the anims, then velocity and omega when flagged.
struct MotionData {
  static constexpr std::uint8_t HAS_VELOCITY = 0x01;  ///< flags bit: `velocity` is stored
  static constexpr std::uint8_t HAS_OMEGA = 0x02;  ///< flags bit: `omega` is stored

  std::uint8_t bitfield = 0;  ///< kept as read
  std::uint8_t flags = 0;     ///< only HAS_VELOCITY and HAS_OMEGA are kept
  std::vector<AnimData> anims;  ///< the animations played, in order
  std::optional<Vector3> velocity;  ///< the linear velocity, when stored
  std::optional<Vector3> omega;  ///< the angular velocity, when stored

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<MotionData> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const MotionData&) const = default;
};

/// Motion data by key; a key read twice keeps the entry read last.
using MotionDataMap = std::map<std::uint32_t, MotionData>;

/// Reads one motion-data map: a u32 count, then (u32 key, MotionData) pairs.
ReadResult<MotionDataMap> parse_motion_data_map(BinReader& r);

/// Stored as id, default_style, a u32-counted list of (style, motion) pairs,
/// cycles, modifiers, then a u32-counted list of (key, motion-data map).
struct MotionTable {
  std::uint32_t id = 0;  ///< the record's own file id
  std::uint32_t default_style = 0;  ///< the style used when none is given
  std::map<std::uint32_t, std::uint32_t> style_defaults;  ///< style -> its default motion
  MotionDataMap cycles;  ///< the cycles' motion data, by key
  MotionDataMap modifiers;  ///< the modifiers' motion data, by key
  std::map<std::uint32_t, MotionDataMap> links;  ///< the links: per key, a map of motion data

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<MotionTable> read(BinReader& r);
  /// Decodes a motion table resource.
  static Result<MotionTable> unpack(std::span<const std::uint8_t> bytes);

  /// Equal when every field is.
  bool operator==(const MotionTable&) const = default;
};

}  // namespace quorvane
