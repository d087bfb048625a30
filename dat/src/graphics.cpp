/*
 * Binary readers and writers for the geometry value types (vectors, quaternions, planes, spheres,
 * frames and UV pairs), and for the vertex arrays and polygons built from them. Each read_*
 * function passes its field reads to read_fixed, and the matching write_* function emits the same
 * fields in the same order with no checks. The write methods of SWVertex, CVertexArray and Polygon
 * check that each list length matches the count field stored beside it, and they return an error
 * when a check fails.
 */
#include "quorvane/dat/graphics.hpp"

#include "quorvane/dat/binary.hpp"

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
    // On disk the quaternion's w comes before x, y and z, and write_quaternion keeps that order.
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

ReadResult<SWVertex> SWVertex::read(BinReader& r) {
  SWVertex v;
  QV_FIELD(v.num_uvs, r.read_u16(), "num_uvs", "SWVertex");
  QV_FIELD(v.origin, read_vector3(r), "origin", "SWVertex");
  QV_FIELD(v.normal, read_vector3(r), "normal", "SWVertex");
  // Each UV is two f32 values, so 8 is passed as the per-entry byte size.
  QV_FIELD(v.uvs, read_list(r, v.num_uvs, 8, [&] { return read_vec2duv(r); }), "uvs", "SWVertex");
  return v;
}

ReadResult<void> SWVertex::write(BinWriter& w) const {
  // The uvs list must hold exactly num_uvs entries, because num_uvs is written as the count.
  QV_CHECK(check_length(w, "SWVertex", "uvs", uvs.size(), num_uvs, "num_uvs"));
  w.write_u16(num_uvs);
  write_vector3(w, origin);
  write_vector3(w, normal);
  for (const Vec2Duv& uv : uvs) write_vec2duv(w, uv);
  return {};
}

ReadResult<CVertexArray> CVertexArray::read(BinReader& r) {
  CVertexArray array;
  QV_TRY(array.vertex_type, r.read_u32());
  QV_TRY(const std::uint32_t count, r.read_u32());
  // Vertex data is read only for SW_VERTEX_TYPE. For any other type the count is consumed, no
  // vertex bytes are read, and vertices stays empty.
  if (array.vertex_type == SW_VERTEX_TYPE) {
    QV_TRY(array.vertices, read_keyed_entries<std::uint16_t>(r, count, [&] { return SWVertex::read(r); }));
  }
  return array;
}

ReadResult<void> CVertexArray::write(BinWriter& w) const {
  const bool stored = vertex_type == SW_VERTEX_TYPE;
  // A type other than SW_VERTEX_TYPE must carry no vertices, which mirrors what read produces, so
  // a count of 0 is written.
  if (!stored) QV_CHECK(check_length(w, "CVertexArray", "vertices", vertices.size(), 0, "vertex_type is not 1"));
  w.write_u32(vertex_type);
  w.write_u32(static_cast<std::uint32_t>(vertices.size()));
  // The map writes its vertices in ascending id order, each id as a u16 before its vertex.
  for (const auto& [vertex_id, vertex] : vertices) {
    w.write_u16(vertex_id);
    QV_CHECK(vertex.write(w));
  }
  return {};
}

ReadResult<Polygon> Polygon::read(BinReader& r) {
  Polygon p;
  QV_TRY(p.num_vertices, r.read_u8());
  QV_TRY(p.flags, r.read_u8());
  QV_TRY(p.sides_type, r.read_i32());
  QV_TRY(p.pos_surface, r.read_i16());
  QV_TRY(p.neg_surface, r.read_i16());
  // Each corner has one i16 vertex id; the UV index lists below are one u8 per corner when
  // present.
  QV_TRY(p.vertex_ids, read_values<std::int16_t>(r, p.num_vertices));
  if (p.num_vertices != 0 && !(p.flags & NO_POS_UVS)) {
    QV_TRY(p.pos_uv_indices, read_values<std::uint8_t>(r, p.num_vertices));
  }
  if (p.num_vertices != 0 && p.stores_neg_uvs()) {
    QV_TRY(p.neg_uv_indices, read_values<std::uint8_t>(r, p.num_vertices));
  }
  return p;
}

namespace {

/// A UV index list is stored with one entry per corner, or not at all.
ReadResult<void> check_uv_list(const BinWriter& w, std::string_view field, std::size_t size, std::uint8_t corners,
                               bool stored, std::string_view why_not) {
  // The expected length is one entry per corner when the list is stored, and 0 otherwise. The
  // message names the reason: the flag or sides condition, or zero corners.
  return check_length(w, "Polygon", field, size, stored ? corners : 0,
                      stored ? "one per corner" : corners == 0 ? "num_vertices is 0" : why_not);
}

}  // namespace

ReadResult<void> Polygon::write(BinWriter& w) const {
  // These conditions repeat the ones read uses, so a polygon written here reads back with the same
  // lists.
  const bool pos_uvs = num_vertices != 0 && !(flags & NO_POS_UVS);
  const bool neg_uvs = num_vertices != 0 && stores_neg_uvs();
  QV_CHECK(check_length(w, "Polygon", "vertex_ids", vertex_ids.size(), num_vertices, "num_vertices"));
  QV_CHECK(check_uv_list(w, "pos_uv_indices", pos_uv_indices.size(), num_vertices, pos_uvs, "NO_POS_UVS is set"));
  QV_CHECK(check_uv_list(w, "neg_uv_indices", neg_uv_indices.size(), num_vertices, neg_uvs,
                         "sides_type is not 2 or NO_NEG_UVS is set"));
  w.write_u8(num_vertices);
  w.write_u8(flags);
  w.write_i32(sides_type);
  w.write_i16(pos_surface);
  w.write_i16(neg_surface);
  // All three lists are written without conditions, because the checks above have already forced
  // any list that is not stored to be empty.
  write_values<std::int16_t>(w, vertex_ids);
  write_values<std::uint8_t>(w, pos_uv_indices);
  write_values<std::uint8_t>(w, neg_uv_indices);
  return {};
}

ReadResult<std::map<std::uint16_t, Polygon>> read_polygon_entries(BinReader& r, std::uint64_t count) {
  return read_keyed_entries<std::uint16_t>(r, count, [&] { return Polygon::read(r); });
}

// No count is written here, so the caller must write the count of polygons itself.
ReadResult<void> write_polygon_entries(BinWriter& w, const std::map<std::uint16_t, Polygon>& polygons) {
  for (const auto& [polygon_id, polygon] : polygons) {
    w.write_u16(polygon_id);
    QV_CHECK(polygon.write(w));
  }
  return {};
}

}  // namespace quorvane
