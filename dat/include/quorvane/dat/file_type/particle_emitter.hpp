#pragma once
// A particle emitter (portal ids 0x32xxxxxx): a fixed 176-byte record of
// emission parameters. Units and the type codes are kept as stored.

#include <cstdint>
#include <span>

#include "quorvane/common/math.hpp"
#include "quorvane/dat/record_io.hpp"

namespace quorvane {

/// Fields in file order. The f64 fields sit at offsets that are not
/// multiples of 8 and are read where they stand.
struct ParticleEmitter {
  static constexpr std::size_t STORED_SIZE = 176;  ///< bytes of the stored record

  std::uint32_t id = 0;             ///< offset 0; the emitter's file id in retail data
  std::uint32_t reserved = 0;       ///< offset 4
  std::uint32_t emitter_type = 0;   ///< offset 8; raw code
  std::uint32_t particle_type = 0;  ///< offset 12; raw code
  std::uint32_t gfx_obj_id = 0;     ///< offset 16; mesh of a particle
  std::uint32_t hw_gfx_obj_id = 0;  ///< offset 20; alternative mesh
  double birthrate = 0.0;           ///< offset 24
  std::uint32_t max_particles = 0;  ///< offset 32
  std::uint32_t initial_particles = 0;  ///< offset 36
  std::uint32_t total_particles = 0;    ///< offset 40
  double total_seconds = 0.0;       ///< offset 44
  double lifespan = 0.0;            ///< offset 52
  double lifespan_rand = 0.0;       ///< offset 60
  Vector3 offset_dir;               ///< offset 68
  float min_offset = 0.0f;          ///< offset 80
  float max_offset = 0.0f;          ///< offset 84
  Vector3 a;                        ///< offset 88
  float min_a = 0.0f;               ///< offset 100
  float max_a = 0.0f;               ///< offset 104
  Vector3 b;                        ///< offset 108
  float min_b = 0.0f;               ///< offset 120
  float max_b = 0.0f;               ///< offset 124
  Vector3 c;                        ///< offset 128
  float min_c = 0.0f;               ///< offset 140
  float max_c = 0.0f;               ///< offset 144
  float start_scale = 0.0f;         ///< offset 148
  float final_scale = 0.0f;         ///< offset 152
  float scale_rand = 0.0f;          ///< offset 156
  float start_trans = 0.0f;         ///< offset 160
  float final_trans = 0.0f;         ///< offset 164
  float trans_rand = 0.0f;          ///< offset 168
  bool is_parent_local = false;     ///< offset 172; a u32, non-zero is true

  /// Reads the fixed record; a failure names the field it ended in
  /// ("While parsing field 'birthrate' in ParticleEmitter") and leaves the
  /// reader at the record's first byte.
  static ReadResult<ParticleEmitter> read(BinReader& r);
  /// Decodes an emitter from the start of `bytes`; bytes after the 176th are ignored.
  static Result<ParticleEmitter> unpack(std::span<const std::uint8_t> bytes);

  /// Equal when every field is.
  bool operator==(const ParticleEmitter&) const = default;
};

}  // namespace quorvane
