#pragma once
// The fixed-layout geometry records of meshes, cells, animations and
// placements, with their readers and writers. Fixed records (Vector3,
// Quaternion, Plane, Sphere, Frame, Vec2Duv) restore the reader's position
// when they fail; every field failure names the field and the record.

#include <cstdint>

#include "quorvane/common/math.hpp"
#include "quorvane/dat/binary.hpp"

namespace quorvane {

/// A position plus a rotation: origin (12 bytes), then orientation (16 bytes, w first).
struct Frame {
  Vector3 origin;
  Quaternion orientation;
  bool operator==(const Frame&) const = default;
};

/// One texture coordinate: u, then v.
struct Vec2Duv {
  float u = 0.0f;
  float v = 0.0f;
  bool operator==(const Vec2Duv&) const = default;
};

ReadResult<Vector3> read_vector3(BinReader& r);
ReadResult<Quaternion> read_quaternion(BinReader& r);
ReadResult<Plane> read_plane(BinReader& r);
ReadResult<Sphere> read_sphere(BinReader& r);
ReadResult<Frame> read_frame(BinReader& r);
ReadResult<Vec2Duv> read_vec2duv(BinReader& r);

void write_vector3(BinWriter& w, const Vector3& v);
void write_quaternion(BinWriter& w, const Quaternion& q);
void write_plane(BinWriter& w, const Plane& p);
void write_sphere(BinWriter& w, const Sphere& s);
void write_frame(BinWriter& w, const Frame& f);
void write_vec2duv(BinWriter& w, const Vec2Duv& uv);

}  // namespace quorvane
