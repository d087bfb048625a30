#pragma once
// The geometry records of meshes, cells, animations and placements, with
// their readers and writers. Fixed records (Vector3, Quaternion, Plane,
// Sphere, Frame, Vec2Duv) restore the reader's position when they fail;
// every field failure names the field and the record. Vertices, vertex
// arrays and polygons are variable-length.

#include <cstdint>
#include <map>
#include <vector>

#include "quorvane/common/math.hpp"
#include "quorvane/dat/record_io.hpp"

namespace quorvane {

/// A position plus a rotation: origin (12 bytes), then orientation (16 bytes, w first).
struct Frame {
  Vector3 origin;          ///< the position
  Quaternion orientation;  ///< the rotation
  /// Equal when every field is.
  bool operator==(const Frame&) const = default;
};

/// One texture coordinate: u, then v.
struct Vec2Duv {
  float u = 0.0f;  ///< across the texture
  float v = 0.0f;  ///< down the texture
  /// Equal when every field is.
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

/// One mesh vertex: u16 `num_uvs`, `origin`, `normal`, then `num_uvs`
/// texture coordinates. 26 bytes plus 8 per coordinate.
struct SWVertex {
  /// The stored coordinate count; agrees with `uvs.size()` for every vertex
  /// that was read, and must agree for a vertex to be written.
  std::uint16_t num_uvs = 0;
  Vector3 origin;  ///< position
  Vector3 normal;  ///< vertex normal
  /// Texture coordinates, indexed by a polygon's UV indices.
  std::vector<Vec2Duv> uvs;

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<SWVertex> read(BinReader& r);
  /// Fails with "cannot write SWVertex: uvs holds {n} entries where {m} are
  /// stored (num_uvs)" when the two disagree.
  ReadResult<void> write(BinWriter& w) const;
  /// Equal when every field is.
  bool operator==(const SWVertex&) const = default;
};

/// The vertex pool of a mesh or cell: u32 `vertex_type`, u32 entry count,
/// then (only for type 1) count × (u16 vertex id, SWVertex).
struct CVertexArray {
  /// The only vertex format whose vertices are stored.
  static constexpr std::uint32_t SW_VERTEX_TYPE = 1;

  /// Vertex format. Other types consume their count and store no vertices.
  std::uint32_t vertex_type = SW_VERTEX_TYPE;
  /// Vertices by 16-bit id; ids need not be contiguous or start at 0. A
  /// repeated id keeps the vertex read last; written in ascending id order.
  std::map<std::uint16_t, SWVertex> vertices;

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<CVertexArray> read(BinReader& r);
  /// Writes `vertex_type` and the number of `vertices`, then, for type 1
  /// only, the entries in ascending id order. Vertices held under another
  /// type would be lost: that fails, as does a vertex that fails to write.
  ReadResult<void> write(BinWriter& w) const;
  /// Equal when every field is.
  bool operator==(const CVertexArray&) const = default;
};

/// One face. Owners keep polygons in maps keyed by a 16-bit polygon id;
/// BSP leaves and portals refer to them by that id.
///
/// Wire layout: u8 `num_vertices`, u8 `flags`, i32 `sides_type`, i16
/// `pos_surface`, i16 `neg_surface`, `num_vertices` × i16 vertex ids, then
/// the optional UV index lists (one byte per corner each). 10 bytes when
/// `num_vertices` is 0.
struct Polygon {
  /// No positive-side UV indices are stored.
  static constexpr std::uint8_t NO_POS_UVS = 0x04;
  /// No negative-side UV indices are stored.
  static constexpr std::uint8_t NO_NEG_UVS = 0x08;
  /// The `sides_type` whose back side has UV indices of its own.
  static constexpr std::int32_t SIDES_WITH_NEG_UVS = 2;

  /// The number of corners, as stored.
  std::uint8_t num_vertices = 0;
  /// NO_POS_UVS and NO_NEG_UVS shape the record; other bits are kept.
  std::uint8_t flags = 0;
  /// 2: the back side carries `neg_uv_indices`; other values are kept.
  std::int32_t sides_type = 0;
  /// Front side's surface: an index into the owner's surface list.
  std::int16_t pos_surface = 0;
  /// Back side's surface: an index into the owner's surface list.
  std::int16_t neg_surface = 0;
  /// Corner vertex ids, keys into the owner's vertex array; negative ids
  /// name no vertex and are skipped by consumers.
  std::vector<std::int16_t> vertex_ids;
  /// Per corner, an index into that vertex's `uvs`; stored when
  /// `num_vertices` is not 0 and NO_POS_UVS is clear, empty otherwise.
  std::vector<std::uint8_t> pos_uv_indices;
  /// Per corner, back-side UV indices; stored when `num_vertices` is not 0,
  /// `sides_type` is 2 and NO_NEG_UVS is clear, empty otherwise.
  std::vector<std::uint8_t> neg_uv_indices;

  /// Whether the negative-side UV indices are part of the layout.
  bool stores_neg_uvs() const { return sides_type == SIDES_WITH_NEG_UVS && !(flags & NO_NEG_UVS); }

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<Polygon> read(BinReader& r);
  /// Writes the stored fields and the lists the flags and `sides_type` call
  /// for. Lists that disagree with `num_vertices` or the layout (a list the
  /// layout leaves out must be empty) fail with "cannot write Polygon:
  /// {field} holds {n} entries where {m} are stored ({rule})".
  ReadResult<void> write(BinWriter& w) const;
  /// Equal when every field is.
  bool operator==(const Polygon&) const = default;
};

/// Reads `count` entries of (u16 polygon id, Polygon); a repeated id keeps
/// the polygon read last.
ReadResult<std::map<std::uint16_t, Polygon>> read_polygon_entries(BinReader& r, std::uint64_t count);
/// Writes the entries of `polygons` in ascending id order (no count).
ReadResult<void> write_polygon_entries(BinWriter& w, const std::map<std::uint16_t, Polygon>& polygons);

}  // namespace quorvane
