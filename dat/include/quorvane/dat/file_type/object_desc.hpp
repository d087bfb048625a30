#pragma once
// One object placed by a scene: its model, where it stands, and a fixed set
// of placement parameters. Exactly 76 bytes.

#include <array>
#include <cstdint>

#include "quorvane/dat/record_io.hpp"
#include "quorvane/dat/graphics.hpp"

namespace quorvane {

/// Stored as object_id (u32), frame (28 bytes), 8 f32 scalars, 3 u32 words.
struct ObjectDesc {
  static constexpr std::size_t STORED_SIZE = 76;  ///< bytes of one stored description

  std::uint32_t object_id = 0;  ///< the model placed, e.g. a mesh id 0x01xxxxxx
  Frame frame;                   ///< position and rotation of the object
  std::array<float, 8> scalars{};          ///< placement parameters, in file order
  std::array<std::uint32_t, 3> words{};    ///< placement parameters, in file order

  /// Reads one description (76 bytes). A failure inside the frame carries
  /// the frame's field context.
  static ReadResult<ObjectDesc> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const ObjectDesc&) const = default;
};

}  // namespace quorvane
