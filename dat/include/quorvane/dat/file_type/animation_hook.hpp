#pragma once
// Poses with hooks: the per-part frames of a placement or animation key
// frame, followed by the hooks that fire with it. Shared by setups,
// animations and physics scripts.

#include <cstdint>
#include <vector>

#include "quorvane/dat/record_io.hpp"
#include "quorvane/dat/graphics.hpp"

namespace quorvane {

/// A hook attached to a pose. The payload is kept raw: its length follows
/// `hook_type`, and it includes the padding that brings the whole hook to a
/// multiple of 4 bytes, so a hook writes back exactly as read.
struct AnimationHook {
  /// The highest hook type that can be read; larger types fail.
  static constexpr std::uint32_t MAX_HOOK_TYPE = 26;
  /// The replace-object hook, whose payload is a part index plus a packed id.
  static constexpr std::uint32_t REPLACE_OBJECT = 5;

  std::uint32_t hook_type = 0;  ///< what the hook does; selects the shape of its parameters
  /// A 32-bit word every hook carries; kept and written back.
  std::uint32_t hook_param = 0;
  /// The payload bytes, padding included. For a replace-object hook: a part
  /// index byte, the packed id (one 16-bit word, or two when the first has
  /// its top bit 0x8000 set), then 1 to 3 padding bytes — 4 or 8 bytes in all.
  std::vector<std::uint8_t> payload;

  /// Reads one hook. A type above 26 fails with "Unsupported AnimationHook
  /// type: 0x{:08X}", positioned just after the type and parameter words.
  static ReadResult<AnimationHook> read(BinReader& r);
  /// Writes the type, the parameter and every payload byte; adds nothing.
  void write(BinWriter& w) const;

  /// Equal when every field is.
  bool operator==(const AnimationHook&) const = default;
};

/// One pose: a frame for each part of the enclosing model, then its hooks.
/// The part count is not stored in the record; the caller supplies it.
struct AnimationFrame {
  /// One frame per part, in part order.
  std::vector<Frame> frames;
  /// Written after the frames as a u32 count and the hooks.
  std::vector<AnimationHook> hooks;

  /// Reads `part_count` frames, a u32 hook count and the hooks.
  static ReadResult<AnimationFrame> read(BinReader& r, std::uint32_t part_count);
  /// Writes every element of `frames`, then the hook count and the hooks.
  void write(BinWriter& w) const;

  /// Equal when every field is.
  bool operator==(const AnimationFrame&) const = default;
};

}  // namespace quorvane
