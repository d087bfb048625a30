#include "quorvane/dat/graphics.hpp"

namespace quorvane {

ReadResult<Vector3> read_vector3(BinReader& r) {
  return read_fixed(r, [&]() -> ReadResult<Vector3> {
    Vector3 v;
    QV_FIELD(v.x, r.read_f32(), "x", "Vector3");
    QV_FIELD(v.y, r.read_f32(), "y", "Vector3");
    QV_FIELD(v.z, r.read_f32(), "z", "Vector3");
    return v;
  });
}

ReadResult<Quaternion> read_quaternion(BinReader& r) {
  return read_fixed(r, [&]() -> ReadResult<Quaternion> {
    Quaternion q;
    QV_FIELD(q.w, r.read_f32(), "w", "Quaternion");
    QV_FIELD(q.x, r.read_f32(), "x", "Quaternion");
    QV_FIELD(q.y, r.read_f32(), "y", "Quaternion");
    QV_FIELD(q.z, r.read_f32(), "z", "Quaternion");
    return q;
  });
}

ReadResult<Plane> read_plane(BinReader& r) {
  return read_fixed(r, [&]() -> ReadResult<Plane> {
    Plane p;
    QV_FIELD(p.normal, read_vector3(r), "normal", "Plane");
    QV_FIELD(p.d, r.read_f32(), "d", "Plane");
    return p;
  });
}

ReadResult<Sphere> read_sphere(BinReader& r) {
  return read_fixed(r, [&]() -> ReadResult<Sphere> {
    Sphere s;
    QV_FIELD(s.center, read_vector3(r), "center", "Sphere");
    QV_FIELD(s.radius, r.read_f32(), "radius", "Sphere");
    return s;
  });
}

ReadResult<Frame> read_frame(BinReader& r) {
  return read_fixed(r, [&]() -> ReadResult<Frame> {
    Frame f;
    QV_FIELD(f.origin, read_vector3(r), "origin", "Frame");
    QV_FIELD(f.orientation, read_quaternion(r), "orientation", "Frame");
    return f;
  });
}

ReadResult<Vec2Duv> read_vec2duv(BinReader& r) {
  return read_fixed(r, [&]() -> ReadResult<Vec2Duv> {
    Vec2Duv uv;
    QV_FIELD(uv.u, r.read_f32(), "u", "Vec2Duv");
    QV_FIELD(uv.v, r.read_f32(), "v", "Vec2Duv");
    return uv;
  });
}

void write_vector3(BinWriter& w, const Vector3& v) {
  w.write_f32(v.x);
  w.write_f32(v.y);
  w.write_f32(v.z);
}

void write_quaternion(BinWriter& w, const Quaternion& q) {
  w.write_f32(q.w);
  w.write_f32(q.x);
  w.write_f32(q.y);
  w.write_f32(q.z);
}

void write_plane(BinWriter& w, const Plane& p) {
  write_vector3(w, p.normal);
  w.write_f32(p.d);
}

void write_sphere(BinWriter& w, const Sphere& s) {
  write_vector3(w, s.center);
  w.write_f32(s.radius);
}

void write_frame(BinWriter& w, const Frame& f) {
  write_vector3(w, f.origin);
  write_quaternion(w, f.orientation);
}

void write_vec2duv(BinWriter& w, const Vec2Duv& uv) {
  w.write_f32(uv.u);
  w.write_f32(uv.v);
}

}  // namespace quorvane
