/*
 * Turns a polygon set and its vertex array into flat triangle buffers: positions, normals and UVs
 * per output vertex, three indices per triangle, and per triangle a surface index and a
 * double-sided flag. Each polygon gives one or two drawn sides. Each side's corners are mapped to
 * output vertices shared by the key (vertex id, UV index, side), and that corner list is
 * fan-triangulated. Back sides are wound the other way and their normals are negated.
 * gfx_obj_geometry unpacks a GfxObj and falls back to its physics polygons when it has no drawing
 * polygons.
 */
#include "quorvane/export/mesh_geometry.hpp"

#include <tuple>

#include "quorvane/dat/file_type/gfx_obj.hpp"

namespace quorvane {

namespace {

// A polygon with this sides_type gets only its front side, flagged double-sided, rather than a
// separate back side.
constexpr std::int32_t SIDES_BOTH_SAME = 1;  ///< both sides drawn with the front's surface

/// One side of a polygon as drawn: its surface index, the UV index per
/// corner, and whether it is the back (wound the other way).
struct Side {
  std::int16_t surface = 0;
  // Points into the Polygon given to sides_of, so a Side must not outlive that polygon.
  const std::vector<std::uint8_t>* uv_indices = nullptr;
  bool back = false;
  bool double_sided = false;
};

// Every polygon yields its front side. Only SIDES_WITH_NEG_UVS adds a back side, built from the
// negative surface and UV indices and never flagged double-sided.
std::vector<Side> sides_of(const Polygon& polygon) {
  std::vector<Side> sides{{polygon.pos_surface, &polygon.pos_uv_indices, false,
                           polygon.sides_type == SIDES_BOTH_SAME}};
  if (polygon.sides_type == Polygon::SIDES_WITH_NEG_UVS) {
    sides.push_back({polygon.neg_surface, &polygon.neg_uv_indices, true, false});
  }
  return sides;
}

}  // namespace

MeshGeometry triangulate_polygons(const CVertexArray& vertices, const std::map<std::uint16_t, Polygon>& polygons) {
  MeshGeometry mesh;
  // An output vertex per (vertex id, UV index, side); -1 for a corner without a UV.
  std::map<std::tuple<std::int32_t, std::int32_t, bool>, std::uint32_t> corner_vertex;
  std::vector<std::uint32_t> corners;
  for (const auto& [polygon_id, polygon] : polygons) {
    for (const auto& side : sides_of(polygon)) {
      corners.clear();
      for (std::size_t i = 0; i < polygon.vertex_ids.size(); ++i) {
        const auto vertex_id = polygon.vertex_ids[i];
        // Negative ids and ids absent from the vertex array are skipped, so a side can end up with
        // fewer corners than vertex_ids; under three corners it yields no triangles.
        if (vertex_id < 0) continue;
        auto found = vertices.vertices.find(static_cast<std::uint16_t>(vertex_id));
        if (found == vertices.vertices.end()) continue;
        const auto& vertex = found->second;
        std::int32_t uv_index = -1;
        // The UV index stays -1 when the side lists no UV for this corner or the listed index is
        // past the vertex's UVs; such a corner takes a default-constructed Vec2Duv.
        if (i < side.uv_indices->size() && (*side.uv_indices)[i] < vertex.uvs.size()) uv_index = (*side.uv_indices)[i];
        // A new key's index is the map size before insertion, which equals the number of output
        // vertices appended so far. The first key gets 0, a second distinct key gets 1, and a
        // repeated first key reuses 0.
        auto [slot, added] = corner_vertex.try_emplace({vertex_id, uv_index, side.back},
                                                       static_cast<std::uint32_t>(corner_vertex.size()));
        if (added) {
          // Because side is part of the key, the same vertex on front and back becomes two output
          // vertices, and only the back one has its normal flipped.
          const float sign = side.back ? -1.0f : 1.0f;
          mesh.positions.insert(mesh.positions.end(), {vertex.origin.x, vertex.origin.y, vertex.origin.z});
          mesh.normals.insert(mesh.normals.end(),
                              {sign * vertex.normal.x, sign * vertex.normal.y, sign * vertex.normal.z});
          const auto uv = uv_index >= 0 ? vertex.uvs[static_cast<std::size_t>(uv_index)] : Vec2Duv{};
          mesh.uvs.insert(mesh.uvs.end(), {uv.u, uv.v});
        }
        corners.push_back(slot->second);
      }
      // Fan from corner 0: five corners give (0,1,2), (0,2,3), (0,3,4); a back side swaps the last
      // two, giving (0,2,1) and so on.
      for (std::size_t k = 1; k + 1 < corners.size(); ++k) {
        if (side.back) {
          mesh.indices.insert(mesh.indices.end(), {corners[0], corners[k + 1], corners[k]});
        } else {
          mesh.indices.insert(mesh.indices.end(), {corners[0], corners[k], corners[k + 1]});
        }
        // Kept parallel to indices, one entry per three indices.
        mesh.triangle_surfaces.push_back(side.surface);
        mesh.triangle_double_sided.push_back(side.double_sided ? 1 : 0);
      }
    }
  }
  return mesh;
}

Result<MeshGeometry> gfx_obj_geometry(std::span<const std::uint8_t> bytes) {
  auto obj = GfxObj::unpack(bytes);
  if (!obj) return std::unexpected(std::move(obj.error()));
  return triangulate_polygons(obj->vertex_array, obj->polygons.empty() ? obj->physics_polygons : obj->polygons);
}

}  // namespace quorvane
