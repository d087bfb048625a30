#pragma once
// A physics script (portal ids 0x33xxxxxx): a timed list of animation hooks,
// for example hooks that start particle emitters.

#include <cstdint>
#include <span>
#include <vector>

#include "quorvane/dat/record_io.hpp"
#include "quorvane/dat/file_type/animation_hook.hpp"

namespace quorvane {

/// One timed hook: start_time (f64), then the hook. For hook type 13 the
/// 40-byte payload begins with the u32 id of a particle emitter.
struct PhysicsScriptData {
  double start_time = 0.0;  ///< seconds after the script starts
  AnimationHook hook;  ///< what happens then

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<PhysicsScriptData> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const PhysicsScriptData&) const = default;
};

/// Stored as id (u32), an entry count (u32), then that many entries.
struct PhysicsScript {
  std::uint32_t id = 0;  ///< the record's own file id
  std::vector<PhysicsScriptData> script_data;  ///< in file order

  /// Reads a script; a count beyond what the bytes hold fails at the first
  /// missing start time or hook. Hook errors are passed through unchanged.
  static ReadResult<PhysicsScript> read(BinReader& r);
  /// Decodes a physics script resource.
  static Result<PhysicsScript> unpack(std::span<const std::uint8_t> bytes);

  /// Equal when every field is.
  bool operator==(const PhysicsScript&) const = default;
};

}  // namespace quorvane
