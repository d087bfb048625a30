#pragma once
// A scene (portal ids 0x12xxxxxx): a list of objects to place.

#include <cstdint>
#include <span>
#include <vector>

#include "quorvane/dat/record_io.hpp"
#include "quorvane/dat/file_type/object_desc.hpp"

namespace quorvane {

/// Stored as id (u32), an object count (u32), then that many ObjectDescs.
struct Scene {
  std::uint32_t id = 0;  ///< the record's own file id
  std::vector<ObjectDesc> objects;  ///< the objects placed

  /// Reads a scene at the reader's position; leaves the reader just after
  /// the last object. A count beyond what the bytes hold fails at the first
  /// missing object.
  static ReadResult<Scene> read(BinReader& r);
  /// Decodes a scene resource.
  static Result<Scene> unpack(std::span<const std::uint8_t> bytes);

  /// Equal when every field is.
  bool operator==(const Scene&) const = default;
};

}  // namespace quorvane
