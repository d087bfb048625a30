/*
 * Gives the JSON forms of records nested inside many resource families, so each family's file can
 * build on them. Most records name their fields through the record macro. Polygon is written out
 * by hand so that its uv index lists go out as lists of integers and not as hex payloads. Its
 * fields array, write and read must stay in step: the reader requires every field it reads and
 * rejects any key missing from fields.
 */
#pragma once
// JSON forms of the records that several resource families share: math
// records, frames, vertices, polygons, BSP trees and poses with hooks.

#include "json.hpp"
#include "quorvane/common/math.hpp"
#include "quorvane/dat/file_type/animation_hook.hpp"
#include "quorvane/dat/graphics.hpp"
#include "quorvane/dat/physics.hpp"

namespace quorvane {


// Vector3, Quaternion and Plane are built from floats. The reader takes the float whose written
// form matches the JSON number, so their bits survive a dump and reload.
QUORVANE_JSON_RECORD(Vector3, x, y, z)
QUORVANE_JSON_RECORD(Quaternion, w, x, y, z)
QUORVANE_JSON_RECORD(Plane, normal, d)
QUORVANE_JSON_RECORD(Sphere, center, radius)
QUORVANE_JSON_RECORD(Frame, origin, orientation)
QUORVANE_JSON_RECORD(Vec2Duv, u, v)
QUORVANE_JSON_RECORD(AnimationHook, hook_type, hook_param, payload)
QUORVANE_JSON_RECORD(AnimationFrame, frames, hooks)

QUORVANE_JSON_RECORD(SWVertex, num_uvs, origin, normal, uvs)
QUORVANE_JSON_RECORD(CVertexArray, vertex_type, vertices)

// The uv index lists are indices, not a byte payload.
template <>
struct JsonRecord<Polygon> {
  // This name is the path prefix in error messages when Polygon is read at the top level. It also
  // appears in "expected an object (Polygon)" and in unknown-field failures.
  static constexpr std::string_view name = "Polygon";
  // The macro-written fields go first and the two uv lists last; this is the key order of the JSON
  // output.
  static void write(ValueWriter& out, const Polygon& value) {
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(QUORVANE_JSON_FIELD, num_vertices, flags, sides_type, pos_surface,
                                             neg_surface, vertex_ids))
    out.member("pos_uv_indices");
    // This writes each byte as a number, not as a hex string. read_number_list below is its
    // counterpart.
    write_number_list(out, value.pos_uv_indices);
    out.member("neg_uv_indices");
    write_number_list(out, value.neg_uv_indices);
  }
  // This must list every key that write emits. reject_unknown_fields checks input keys against
  // this array, so leaving one out would make the writer's own output fail to read.
  static constexpr std::string_view fields[] = {"num_vertices", "flags",          "sides_type",     "pos_surface",
                                                "neg_surface",  "vertex_ids",     "pos_uv_indices", "neg_uv_indices"};
  template <class Reader>
  static void read(const Json& in, Polygon& value) {
    Reader::read_field(in, "num_vertices", value.num_vertices);
    Reader::read_field(in, "flags", value.flags);
    Reader::read_field(in, "sides_type", value.sides_type);
    Reader::read_field(in, "pos_surface", value.pos_surface);
    Reader::read_field(in, "neg_surface", value.neg_surface);
    Reader::read_field(in, "vertex_ids", value.vertex_ids);
    // This clears the list, then reads each element as an integer within the element type's range.
    // A bad third entry fails with a path ending "pos_uv_indices.2".
    Reader::read_number_list(in, "pos_uv_indices", value.pos_uv_indices);
    Reader::read_number_list(in, "neg_uv_indices", value.neg_uv_indices);
  }
};

// The BSP node records nest spheres, planes and polygon lists from above.
QUORVANE_JSON_RECORD(PortalPoly, portal_index, poly_id)
QUORVANE_JSON_RECORD(BspLeaf, leaf_index, leaf_flag, sphere, polygons)
QUORVANE_JSON_RECORD(InternalNode, tag, splitting_plane, pos, neg, sphere, polygons)
QUORVANE_JSON_RECORD(BspPortal, splitting_plane, pos, neg, sphere, polygons, portals)
QUORVANE_JSON_RECORD(BspTree, nodes)

}  // namespace quorvane
