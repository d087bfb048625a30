#pragma once
// An animation (portal ids 0x03xxxxxx): key frames holding one frame per
// animated part plus the hooks that fire with them, and optionally a root
// position per key frame.

#include <cstdint>
#include <span>
#include <vector>

#include "quorvane/dat/record_io.hpp"
#include "quorvane/dat/file_type/animation_hook.hpp"
#include "quorvane/dat/graphics.hpp"

namespace quorvane {

/// Stored as id, flags, num_parts (P), num_frames (F), then F root frames
/// when HAS_POS_FRAMES is set, then F AnimationFrames of P frames each.
struct Animation {
  /// A root position frame is stored for every key frame.
  static constexpr std::uint32_t HAS_POS_FRAMES = 0x01;

  std::uint32_t id = 0;  ///< the record's own file id
  std::uint32_t flags = 0;  ///< only HAS_POS_FRAMES is kept
  std::uint32_t num_parts = 0;   ///< parts each key frame places
  std::uint32_t num_frames = 0;  ///< key frames
  std::vector<Frame> pos_frames;            ///< empty unless HAS_POS_FRAMES
  std::vector<AnimationFrame> part_frames;  ///< num_frames entries of num_parts frames

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<Animation> read(BinReader& r);
  /// Decodes an animation resource.
  static Result<Animation> unpack(std::span<const std::uint8_t> bytes);

  /// Equal when every field is.
  bool operator==(const Animation&) const = default;
};

}  // namespace quorvane
