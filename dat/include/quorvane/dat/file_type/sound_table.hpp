#pragma once
// Sound tables (id prefix 0x20): the game's sound codes mapped to weighted
// lists of waves.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "quorvane/dat/record_io.hpp"

namespace quorvane {

/// One candidate wave of a sound, 16 bytes: wave_did u32, priority,
/// probability, volume (f32).
struct SoundEntry {
  std::uint32_t wave_did = 0;  ///< a wave id (prefix 0x0A)
  float priority = 0.0f;     ///< kept as read
  float probability = 0.0f;  ///< the chance this wave is the one played
  float volume = 0.0f;       ///< its loudness, kept as read
  /// Equal when every field is.
  bool operator==(const SoundEntry&) const = default;
};

/// The waves of one sound code, in stored order, and the trailing word.
struct SoundData {
  std::vector<SoundEntry> entries;  ///< the candidate waves
  std::uint32_t unknown = 0;  ///< preserved
  /// Equal when every field is.
  bool operator==(const SoundData&) const = default;
};

/// A sound table as stored:
///   id u32, hash_key i32, hash entry count i32,
///   count x (key u32, three f32),
///   sound count i32,
///   count x (sound code u32, entry count n u32, n x SoundEntry, unknown u32).
/// Counts of zero or less mean no entries; a repeated key keeps the entry
/// read last. Sound codes are plain u32 values of the game's sound enumeration.
struct SoundTable {
  std::uint32_t id = 0;  ///< the record's own file id
  std::int32_t hash_key = 0;  ///< kept as read
  std::map<std::uint32_t, std::array<float, 3>> hashes;  ///< key to its three floats, kept as read
  std::map<std::uint32_t, SoundData> sounds;             ///< sound code to its waves

  /// Decodes a sound table; anything the input cannot supply fails with
  /// the bare end-of-input error (no field context).
  static Result<SoundTable> unpack(std::span<const std::uint8_t> bytes);
  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<SoundTable> read(BinReader& r);

  /// The wave_did of the first entry listed for `code`; none when the code
  /// is absent or lists no entries.
  std::optional<std::uint32_t> resolve_sound(std::uint32_t code) const;

  /// Equal when every field is.
  bool operator==(const SoundTable&) const = default;
};

}  // namespace quorvane
