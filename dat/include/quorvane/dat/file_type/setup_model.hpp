#pragma once
// SetupModel: a multi-part model — its part meshes, per-part data, part
// locations, placement poses, collision shapes, bounding spheres, lights
// and five trailing file ids.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "quorvane/dat/record_io.hpp"
#include "quorvane/dat/file_type/animation_hook.hpp"
#include "quorvane/dat/graphics.hpp"

namespace quorvane {

/// A part-relative location, 32 bytes: u32 `part_id`, then `frame`.
struct LocationType {
  std::uint32_t part_id = 0;  ///< the part it is relative to
  Frame frame;  ///< its place relative to that part

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<LocationType> read(BinReader& r);
  /// Writes the record, fields in wire order.
  void write(BinWriter& w) const;
  /// Equal when every field is.
  bool operator==(const LocationType&) const = default;
};

/// A collision cylinder-sphere, 20 bytes: `origin`, `radius`, `height`.
struct CylSphere {
  Vector3 origin;  ///< its origin
  float radius = 0.0f;  ///< its radius
  float height = 0.0f;  ///< its height

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<CylSphere> read(BinReader& r);
  /// Writes the record, fields in wire order.
  void write(BinWriter& w) const;
  /// Equal when every field is.
  bool operator==(const CylSphere&) const = default;
};

/// A light, 44 bytes: `viewer_space_location`, u32 `color`, then the f32s
/// `intensity`, `falloff`, `cone_angle`.
struct LightInfo {
  Frame viewer_space_location;  ///< where the light is, relative to the setup
  std::uint32_t color = 0;  ///< its colour, kept as read
  float intensity = 0.0f;  ///< its intensity, kept as read
  float falloff = 0.0f;  ///< its falloff, kept as read
  float cone_angle = 0.0f;  ///< its cone angle, kept as read

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<LightInfo> read(BinReader& r);
  /// Writes the record, fields in wire order.
  void write(BinWriter& w) const;
  /// Equal when every field is.
  bool operator==(const LightInfo&) const = default;
};

/// A placement pose: one AnimationFrame with a frame for every part.
using PlacementType = AnimationFrame;

/// Wire layout: u32 `id`, u32 `flags`, u32 part count N, N part ids,
/// [N part values], [N part vectors], the two location maps (u32 count,
/// (i32 key, LocationType) entries), the placements (i32 count, (i32 key,
/// PlacementType) entries), the cylinder-spheres and spheres (u32 count
/// each), four f32s, the sorting and selection spheres, the lights (u32
/// count, (i32 key, LightInfo) entries) and five u32 trailer ids.
struct SetupModel {
  static constexpr std::uint32_t HAS_PART_VALUES = 0x01;   ///< `part_values` stored
  static constexpr std::uint32_t HAS_PART_VECTORS = 0x02;  ///< `part_vectors` stored

  std::uint32_t id = 0;  ///< the record's own file id
  /// Written as stored: the two bits above decide whether `part_values` and
  /// `part_vectors` are written; other bits are kept.
  std::uint32_t flags = 0;
  /// Mesh (GfxObj) file ids, one per part.
  std::vector<std::uint32_t> parts;
  /// One value per part (HAS_PART_VALUES).
  std::vector<std::uint32_t> part_values;
  /// One vector per part (HAS_PART_VECTORS).
  std::vector<Vector3> part_vectors;
  /// The maps are keyed by the signed key; a repeated key keeps the entry
  /// read last; they are written in ascending signed key order.
  std::map<std::int32_t, LocationType> location_map_1;
  std::map<std::int32_t, LocationType> location_map_2;  ///< the second location map, as the first
  /// Poses by key; each holds a frame for every part.
  std::map<std::int32_t, PlacementType> placement_frames;
  std::vector<CylSphere> cyl_spheres;  ///< collision cylinder-spheres
  std::vector<Sphere> spheres;  ///< collision spheres
  float height = 0.0f;  ///< the setup's height, kept as read
  float radius = 0.0f;  ///< the setup's radius, kept as read
  float scalar_3 = 0.0f;  ///< kept as read
  float scalar_4 = 0.0f;  ///< kept as read
  Sphere sorting_sphere;  ///< the sphere the setup is sorted by when drawn
  Sphere selection_sphere;  ///< the sphere that selects it
  std::map<std::int32_t, LightInfo> lights;  ///< lights by key
  /// Five optional file ids; a stored 0 means absent and absent writes 0.
  std::array<std::optional<std::uint32_t>, 5> trailer_ids;

  /// A negative placement count fails with "SetupModel 0x{:08X} declared
  /// negative placement count {}", positioned just after the count.
  static ReadResult<SetupModel> read(BinReader& r);
  /// Decodes a whole resource's bytes as this record.
  static Result<SetupModel> unpack(std::span<const std::uint8_t> bytes);
  /// Writes the model; `flags` decides whether the per-part lists are
  /// written (whole), maps go in ascending signed key order. A model whose
  /// fields disagree writes nothing and fails with "cannot write SetupModel:
  /// {field} holds {n} entries where {m} are stored ({rule})": a per-part
  /// list whose flag is set must hold one entry per part, one whose flag is
  /// clear must be empty, and every placement holds a frame per part. A
  /// trailer id present with value 0 fails too (0 is stored as absent).
  ReadResult<void> write(BinWriter& w) const;
  /// Encodes the record back into a resource's bytes.
  Result<std::vector<std::uint8_t>> pack() const;
  /// Removes every light; everything else stays.
  void prune();

  /// Equal when every field is.
  bool operator==(const SetupModel&) const = default;
};

}  // namespace quorvane
