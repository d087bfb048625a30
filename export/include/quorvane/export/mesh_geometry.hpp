#pragma once
// A mesh's polygons as indexed triangles: the form renderers, glTF and
// numpy take.
//
// Each polygon is a triangle fan over its corners that name a stored vertex
// (others are skipped; a side left with fewer than three corners draws
// nothing). A corner takes its vertex's position and normal and the texture
// coordinate its UV index selects (0, 0 when the index names no UV), so a
// vertex used with several UVs is written once per UV. sides_type 1 draws
// both sides with the front surface (the triangles are marked double-sided);
// sides_type 2 adds the back side as triangles of its own, wound the other
// way, with the back surface, the back UV indices and reversed normals;
// every other value draws the front only.

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "quorvane/dat/error.hpp"
#include "quorvane/dat/graphics.hpp"

namespace quorvane {

/// A mesh's triangles as flat arrays, ready for a GPU buffer or numpy.
struct MeshGeometry {
  std::vector<float> positions;        ///< x, y, z per vertex
  std::vector<float> normals;          ///< x, y, z per vertex
  std::vector<float> uvs;              ///< u, v per vertex
  std::vector<std::uint32_t> indices;  ///< three vertices per triangle, counter-clockwise from the front
  /// Per triangle: the surface index of the polygon side it draws (an index
  /// into the mesh's surfaces; it may name none).
  std::vector<std::int16_t> triangle_surfaces;
  /// Per triangle: 1 when it is seen from both sides, else 0.
  std::vector<std::uint8_t> triangle_double_sided;

  /// Vertices held.
  std::size_t vertex_count() const { return positions.size() / 3; }
  /// Triangles held.
  std::size_t triangle_count() const { return indices.size() / 3; }
};

/// The triangles of `polygons` over `vertices`.
MeshGeometry triangulate_polygons(const CVertexArray& vertices, const std::map<std::uint16_t, Polygon>& polygons);

/// A GfxObj resource's triangles: its drawing polygons, or its physics
/// polygons when it has none (a pruned mesh). Fails as GfxObj::unpack does.
Result<MeshGeometry> gfx_obj_geometry(std::span<const std::uint8_t> bytes);

}  // namespace quorvane
