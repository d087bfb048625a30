/*
 * Reads, checks and writes a setup model resource: a part list, per-part values and vectors when
 * their flags are set, two location maps, placement frames, cylinder spheres, spheres, four
 * scalars, sorting and selection spheres, lights and a fixed set of trailer file ids. Small fixed
 * records (LocationType, CylSphere, LightInfo) read inside read_fixed and write their fields in
 * the same order. write first runs check_consistent, so that list lengths agree with the flags and
 * part count that read will rely on. It then writes the fields in exactly the order read consumes
 * them. prune only drops the lights.
 */
#include "quorvane/dat/file_type/setup_model.hpp"

#include "quorvane/dat/binary.hpp"

#include <fmt/format.h>

namespace quorvane {

ReadResult<LocationType> LocationType::read(BinReader& r) {
  return read_fixed(r, [&]() -> ReadResult<LocationType> {
    LocationType l;
    QV_FIELD(l.part_id, r.read_u32(), "part_id", "LocationType");
    QV_FIELD(l.frame, read_frame(r), "frame", "LocationType");
    return l;
  });
}

void LocationType::write(BinWriter& w) const {
  w.write_u32(part_id);
  write_frame(w, frame);
}

ReadResult<CylSphere> CylSphere::read(BinReader& r) {
  return read_fixed(r, [&]() -> ReadResult<CylSphere> {
    CylSphere c;
    QV_FIELD(c.origin, read_vector3(r), "origin", "CylSphere");
    QV_FIELD(c.radius, r.read_f32(), "radius", "CylSphere");
    QV_FIELD(c.height, r.read_f32(), "height", "CylSphere");
    return c;
  });
}

void CylSphere::write(BinWriter& w) const {
  write_vector3(w, origin);
  w.write_f32(radius);
  w.write_f32(height);
}

ReadResult<LightInfo> LightInfo::read(BinReader& r) {
  return read_fixed(r, [&]() -> ReadResult<LightInfo> {
    LightInfo l;
    QV_FIELD(l.viewer_space_location, read_frame(r), "viewer_space_location", "LightInfo");
    QV_FIELD(l.color, r.read_u32(), "color", "LightInfo");
    QV_FIELD(l.intensity, r.read_f32(), "intensity", "LightInfo");
    QV_FIELD(l.falloff, r.read_f32(), "falloff", "LightInfo");
    QV_FIELD(l.cone_angle, r.read_f32(), "cone_angle", "LightInfo");
    return l;
  });
}

void LightInfo::write(BinWriter& w) const {
  write_frame(w, viewer_space_location);
  w.write_u32(color);
  w.write_f32(intensity);
  w.write_f32(falloff);
  w.write_f32(cone_angle);
}

namespace {

/// A u32 count, then (i32 key, value) entries.
template <class F>
auto read_counted_map(BinReader& r, F&& read_value) -> decltype(read_keyed_entries<std::int32_t>(r, 0, read_value)) {
  // The count is unsigned while the keys are signed 32-bit values.
  QV_TRY(const std::uint32_t count, r.read_u32());
  return read_keyed_entries<std::int32_t>(r, count, read_value);
}

template <class V>
void write_counted_map(BinWriter& w, const std::map<std::int32_t, V>& map) {
  w.write_u32(static_cast<std::uint32_t>(map.size()));
  write_keyed_entries(w, map, [&](const V& value) { value.write(w); });
}

}  // namespace

ReadResult<SetupModel> SetupModel::read(BinReader& r) {
  SetupModel m;
  QV_TRY(m.id, r.read_u32());
  QV_TRY(m.flags, r.read_u32());
  QV_TRY(const std::uint32_t part_count, r.read_u32());
  QV_TRY(m.parts, read_values<std::uint32_t>(r, part_count));
  // The per-part lists have no count of their own; they reuse part_count, so the part list must
  // come first.
  if (m.flags & HAS_PART_VALUES) {
    QV_TRY(m.part_values, read_values<std::uint32_t>(r, part_count));
  }
  if (m.flags & HAS_PART_VECTORS) {
    // Each vector is three floats, 12 bytes.
    QV_TRY(m.part_vectors, read_list(r, part_count, 12, [&] { return read_vector3(r); }));
  }
  QV_TRY(m.location_map_1, read_counted_map(r, [&] { return LocationType::read(r); }));
  QV_TRY(m.location_map_2, read_counted_map(r, [&] { return LocationType::read(r); }));

  // The placement count is signed on disk; a negative count is rejected before it is widened to 64
  // bits.
  QV_TRY(const std::int32_t placement_count, r.read_i32());
  if (placement_count < 0) {
    return std::unexpected(BinReadError::custom(
        r.position(), fmt::format("SetupModel 0x{:08X} declared negative placement count {}", m.id, placement_count)));
  }
  QV_TRY(m.placement_frames, read_keyed_entries<std::int32_t>(
                                 r, static_cast<std::uint64_t>(placement_count),
                                 [&] { return AnimationFrame::read(r, part_count); }));

  QV_TRY(const std::uint32_t cyl_sphere_count, r.read_u32());
  // 20 bytes: a 12-byte origin plus radius and height.
  QV_TRY(m.cyl_spheres, read_list(r, cyl_sphere_count, 20, [&] { return CylSphere::read(r); }));
  QV_TRY(const std::uint32_t sphere_count, r.read_u32());
  QV_TRY(m.spheres, read_list(r, sphere_count, 16, [&] { return read_sphere(r); }));
  QV_TRY(m.height, r.read_f32());
  QV_TRY(m.radius, r.read_f32());
  QV_TRY(m.scalar_3, r.read_f32());
  QV_TRY(m.scalar_4, r.read_f32());
  QV_TRY(m.sorting_sphere, read_sphere(r));
  QV_TRY(m.selection_sphere, read_sphere(r));
  QV_TRY(m.lights, read_counted_map(r, [&] { return LightInfo::read(r); }));
  // A stored 0 leaves the trailer empty, which is why write refuses a present 0.
  for (auto& trailer : m.trailer_ids) {
    QV_TRY(const std::uint32_t file_id, r.read_u32());
    if (file_id != 0) trailer = file_id;
  }
  return m;
}

Result<SetupModel> SetupModel::unpack(std::span<const std::uint8_t> bytes) { return unpack_resource(bytes, read); }

namespace {

/// A per-part list is stored whole, one entry per part, when its flag is set,
/// and not at all when it is clear.
ReadResult<void> check_part_list(const BinWriter& w, std::string_view field, std::size_t size, std::size_t parts,
                                 bool stored, std::string_view flag) {
  // For example, the rule reads "HAS_PART_VALUES is set: one per part".
  const std::string rule = fmt::format("{} is {}", flag, stored ? "set: one per part" : "clear");
  // The expected length is the part count when the flag is set and 0 when it is clear. For
  // example, 3 parts with the flag clear and 2 values fails.
  return check_length(w, "SetupModel", field, size, stored ? parts : 0, rule);
}

/// The per-part lists and placements agree with the part count and flags,
/// and no trailer id is a present 0.
ReadResult<void> check_consistent(const BinWriter& w, const SetupModel& m) {
  const std::size_t parts = m.parts.size();
  QV_CHECK(check_part_list(w, "part_values", m.part_values.size(), parts, m.flags & SetupModel::HAS_PART_VALUES,
                           "HAS_PART_VALUES"));
  QV_CHECK(check_part_list(w, "part_vectors", m.part_vectors.size(), parts, m.flags & SetupModel::HAS_PART_VECTORS,
                           "HAS_PART_VECTORS"));
  for (const auto& [key, placement] : m.placement_frames) {
    QV_CHECK(check_length(w, "SetupModel", fmt::format("placement_frames[{}].frames", key), placement.frames.size(),
                          parts, "one per part"));
  }
  for (std::size_t i = 0; i < m.trailer_ids.size(); ++i) {
    // This compares the optional with 0, which is true only when it holds the value 0; empty
    // entries pass.
    if (m.trailer_ids[i] == 0u) {
      return std::unexpected(BinReadError::custom(
          w.position(), fmt::format("cannot write SetupModel: trailer_ids[{}] holds file id 0, which is stored as absent", i)));
    }
  }
  return {};
}

}  // namespace

ReadResult<void> SetupModel::write(BinWriter& w) const {
  QV_CHECK(check_consistent(w, *this));
  w.write_u32(id);
  w.write_u32(flags);
  w.write_u32(static_cast<std::uint32_t>(parts.size()));
  write_values<std::uint32_t>(w, parts);
  // The stored flags drive the layout here; check_consistent has already made the list sizes match
  // them.
  if (flags & HAS_PART_VALUES) write_values<std::uint32_t>(w, part_values);
  if (flags & HAS_PART_VECTORS) {
    for (const Vector3& v : part_vectors) write_vector3(w, v);
  }
  write_counted_map(w, location_map_1);
  write_counted_map(w, location_map_2);
  write_counted_map(w, placement_frames);
  w.write_u32(static_cast<std::uint32_t>(cyl_spheres.size()));
  for (const CylSphere& c : cyl_spheres) c.write(w);
  w.write_u32(static_cast<std::uint32_t>(spheres.size()));
  for (const Sphere& s : spheres) write_sphere(w, s);
  w.write_f32(height);
  w.write_f32(radius);
  w.write_f32(scalar_3);
  w.write_f32(scalar_4);
  write_sphere(w, sorting_sphere);
  write_sphere(w, selection_sphere);
  write_counted_map(w, lights);
  // An empty trailer is written as 0, which read turns back into empty.
  for (const auto& trailer : trailer_ids) w.write_u32(trailer.value_or(0));
  return {};
}

Result<std::vector<std::uint8_t>> SetupModel::pack() const {
  return pack_resource([&](BinWriter& w) { return write(w); });
}

// Only the lights are removed; all geometry and trailer ids stay.
void SetupModel::prune() { lights.clear(); }

}  // namespace quorvane
