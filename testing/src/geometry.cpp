/*
 * Serializes the geometry fixture types into byte buffers field by field, and generates random and
 * hand-shaped fixtures to feed them. The public builders call the put helpers, which append each
 * scalar's bytes in host order; optional sections are written only when a flag bit or an optional
 * member says so, and the generators set those bits together with the data they fill. Generators
 * draw from the caller's mt19937 only through plain modulo arithmetic, so a seed yields the same
 * fixture everywhere; the order of draws matters too, so moving one call changes every later
 * value. A BSP tree is a flat node vector whose root is index 0, filled and written in the same
 * pre-order.
 */
#include "quorvane/testing/geometry.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "kit_values.hpp"

namespace quorvane::testing {

namespace {

// ---- Encoding straight from the wire layout --------------------------------------

template <class T>
  requires(std::is_arithmetic_v<T>)
void put(Bytes& out, T value) {
  // memcpy copies the object representation, so multi-byte values land in host byte order and
  // floats keep their exact bit pattern.
  std::uint8_t raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  out.insert(out.end(), raw, raw + sizeof(T));
}

// Writes the elements back to back with no count; callers write any count the layout needs
// themselves.
template <class T>
void put_all(Bytes& out, const std::vector<T>& values) {
  for (const T& v : values) put(out, v);
}

void put_vector3(Bytes& out, const Vector3& v) {
  put(out, v.x);
  put(out, v.y);
  put(out, v.z);
}

void put_sphere(Bytes& out, const Sphere& s) {
  put_vector3(out, s.center);
  put(out, s.radius);
}

void put_plane(Bytes& out, const Plane& p) {
  put_vector3(out, p.normal);
  put(out, p.d);
}

void put_frame(Bytes& out, const Frame& f) {
  put_vector3(out, f.origin);
  put(out, f.orientation.w);
  put(out, f.orientation.x);
  put(out, f.orientation.y);
  put(out, f.orientation.z);
}

// One byte below 0x80, two bytes with the top bit set below 0x4000, otherwise two 16-bit halves
// with 0xC000 marking the high one. For example, 0x1234 becomes 0x92 then 0x34, and 0x12345
// becomes 0xC001 then 0x2345.
void put_compressed_u32(Bytes& out, std::uint32_t value) {
  if (value < 0x80) {
    put<std::uint8_t>(out, static_cast<std::uint8_t>(value));
  } else if (value < 0x4000) {
    put<std::uint8_t>(out, static_cast<std::uint8_t>(0x80 | (value >> 8)));
    put<std::uint8_t>(out, static_cast<std::uint8_t>(value));
  } else {
    put<std::uint16_t>(out, static_cast<std::uint16_t>(0xC000 | (value >> 16)));
    put<std::uint16_t>(out, static_cast<std::uint16_t>(value));
  }
}

// Alignment is measured from the start of this buffer, not from any enclosing file.
void pad4(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

// Each polygon is prefixed by its map key, so the ids come out in ascending order; no count is
// written here.
void put_polygons(Bytes& out, const std::map<std::uint16_t, Polygon>& polygons) {
  for (const auto& [id, polygon] : polygons) {
    put(out, id);
    append_bytes(out, build_polygon(polygon));
  }
}

void put_ids(Bytes& out, const std::vector<std::uint16_t>& ids) {
  put(out, static_cast<std::uint32_t>(ids.size()));
  put_all(out, ids);
}

// Writes the node at `index` and then its subtrees, pos before neg, which matches the pre-order
// used by add_bsp_node. A missing sphere is written as a default Sphere so the layout never
// changes shape.
void put_bsp_node(Bytes& out, const BspTree& tree, BspNodeIndex index, BspTreeType kind) {
  const BspNode& node = tree.nodes[index];
  if (const auto* leaf = std::get_if<BspLeaf>(&node)) {
    // The four tag bytes go out in the order written, not as a host-order word.
    append_bytes(out, {'F', 'A', 'E', 'L'});
    put(out, leaf->leaf_index);
    // Only physics leaves carry the flag, bounding sphere and polygon id list; other tree kinds
    // write just the tag and index.
    if (kind == BspTreeType::Physics) {
      put(out, leaf->leaf_flag);
      put_sphere(out, leaf->sphere.value_or(Sphere{}));
      put_ids(out, leaf->polygons);
    }
  } else if (const auto* portal = std::get_if<BspPortal>(&node)) {
    append_bytes(out, {'T', 'R', 'O', 'P'});
    put_plane(out, portal->splitting_plane);
    // Both children come before the portal's own trailing data, so a reader must finish each
    // subtree before it reaches the sphere and lists.
    put_bsp_node(out, tree, portal->pos, kind);
    put_bsp_node(out, tree, portal->neg, kind);
    if (kind == BspTreeType::Drawing) {
      put_sphere(out, portal->sphere.value_or(Sphere{}));
      // Both counts precede both lists, so a reader knows the sizes before it reads either one.
      put(out, static_cast<std::uint32_t>(portal->polygons.size()));
      put(out, static_cast<std::uint32_t>(portal->portals.size()));
      put_all(out, portal->polygons);
      for (const PortalPoly& p : portal->portals) {
        put(out, p.portal_index);
        put(out, p.poly_id);
      }
    }
  } else {
    // Any node that is neither a leaf nor a portal must be an InternalNode; std::get throws if the
    // variant holds something else.
    const auto& internal = std::get<InternalNode>(node);
    // The stored tag holds the wire bytes with the first as the high byte.
    put(out, std::byteswap(internal.tag));
    put_plane(out, internal.splitting_plane);
    // Children are present only when the optional is set, and this must agree with the tag so that
    // a reader expecting a child finds one.
    if (internal.pos) put_bsp_node(out, tree, *internal.pos, kind);
    if (internal.neg) put_bsp_node(out, tree, *internal.neg, kind);
    // Cell trees store no sphere on internal nodes, and only drawing trees store polygon ids.
    if (kind != BspTreeType::Cell) put_sphere(out, internal.sphere.value_or(Sphere{}));
    if (kind == BspTreeType::Drawing) put_ids(out, internal.polygons);
  }
}

// The count is written first, then each key followed by whatever `put_value` appends for its
// value, in ascending key order.
template <class V, class F>
void put_signed_map(Bytes& out, const std::map<std::int32_t, V>& map, F&& put_value) {
  put(out, static_cast<std::uint32_t>(map.size()));
  for (const auto& [key, value] : map) {
    put(out, key);
    put_value(value);
  }
}

void put_location(Bytes& out, const LocationType& l) {
  put(out, l.part_id);
  put_frame(out, l.frame);
}

// ---- Random values (plain modulo arithmetic: the same on every platform) ---------

std::uint32_t any_u32(std::mt19937& rng) { return static_cast<std::uint32_t>(rng()); }
// Uses only the lowest bit of the draw.
bool coin(std::mt19937& rng) { return rng() & 1; }
/// A float with an exact binary value, never NaN.
float any_f32(std::mt19937& rng) { return static_cast<float>(static_cast<int>(below(rng, 4001)) - 2000) / 16.0f; }
std::uint16_t any_u16(std::mt19937& rng) { return static_cast<std::uint16_t>(rng()); }

// Draws a count in [0, max] first, then calls `make` that many times, so the element draws always
// follow the count draw.
template <class F>
auto some(std::mt19937& rng, std::uint32_t max, F&& make) {
  std::vector<decltype(make())> out;
  const std::uint32_t n = below(rng, max + 1);
  for (std::uint32_t i = 0; i < n; ++i) out.push_back(make());
  return out;
}

Vector3 random_vector3(std::mt19937& rng) { return {any_f32(rng), any_f32(rng), any_f32(rng)}; }
Sphere random_sphere(std::mt19937& rng) { return {random_vector3(rng), any_f32(rng)}; }
Plane random_plane(std::mt19937& rng) { return {random_vector3(rng), any_f32(rng)}; }
Frame random_frame(std::mt19937& rng) {
  return {random_vector3(rng), {any_f32(rng), any_f32(rng), any_f32(rng), any_f32(rng)}};
}
std::vector<std::uint16_t> random_ids(std::mt19937& rng, std::uint32_t max) {
  return some(rng, max, [&] { return any_u16(rng); });
}

// Keys are random 16-bit values, so a repeated key overwrites an earlier polygon and the map may
// end up with fewer than n entries.
std::map<std::uint16_t, Polygon> random_polygons(std::mt19937& rng, std::uint32_t max) {
  std::map<std::uint16_t, Polygon> out;
  const std::uint32_t n = below(rng, max + 1);
  for (std::uint32_t i = 0; i < n; ++i) out[any_u16(rng)] = random_polygon(rng);
  return out;
}

/// Appends a subtree in pre-order and returns its root's index.
BspNodeIndex add_bsp_node(std::mt19937& rng, BspTree& tree, BspTreeType kind, int depth) {
  // The slot is reserved before recursing so that this node's index comes before every index in
  // its subtrees, giving pre-order.
  const auto index = static_cast<BspNodeIndex>(tree.nodes.size());
  // Subtrees appended by the recursive calls may reallocate the vector, so the node is built in a
  // local and assigned by index at the end rather than through a reference.
  tree.nodes.emplace_back();
  // Nodes at depth 3 are always leaves, which bounds a tree at four levels. Above that, a draw of
  // 0 gives a leaf, 1 gives a portal, and 2 or 3 give an internal node.
  const std::uint32_t shape = depth >= 3 ? 0 : below(rng, 4);
  if (shape == 0) {
    BspLeaf leaf;
    leaf.leaf_index = rng();
    if (kind == BspTreeType::Physics) {
      leaf.leaf_flag = rng();
      leaf.sphere = random_sphere(rng);
      leaf.polygons = random_ids(rng, 3);
    }
    tree.nodes[index] = std::move(leaf);
  } else if (shape == 1) {
    BspPortal portal;
    portal.splitting_plane = random_plane(rng);
    portal.pos = add_bsp_node(rng, tree, kind, depth + 1);
    portal.neg = add_bsp_node(rng, tree, kind, depth + 1);
    if (kind == BspTreeType::Drawing) {
      portal.sphere = random_sphere(rng);
      portal.polygons = random_ids(rng, 3);
      portal.portals = some(rng, 2, [&] { return PortalPoly{any_u16(rng), any_u16(rng)}; });
    }
    tree.nodes[index] = std::move(portal);
  } else {
    InternalNode node;
    const bool pos = coin(rng), neg = coin(rng);
    node.tag = InternalNode::tag_with_children(pos, neg);
    if (below(rng, 4) == 0) node.tag = (node.tag & ~0x00FF0000u) | (std::uint32_t{'n'} << 16);  // BPnN and friends
    if (below(rng, 8) == 0) node.tag = (node.tag & ~0xFFu) | 'X';  // unknown tag: no children
    node.splitting_plane = random_plane(rng);
    // Whether a child exists is read back from the final tag, after the random rewrites above, so
    // an 'X' tag gets no children even if both coins came up true.
    if (InternalNode::tag_has_pos(node.tag)) node.pos = add_bsp_node(rng, tree, kind, depth + 1);
    if (InternalNode::tag_has_neg(node.tag)) node.neg = add_bsp_node(rng, tree, kind, depth + 1);
    if (kind != BspTreeType::Cell) node.sphere = random_sphere(rng);
    if (kind == BspTreeType::Drawing) node.polygons = random_ids(rng, 3);
    tree.nodes[index] = std::move(node);
  }
  return index;
}

/// A replace-object payload with a short or long packed id, padded.
Bytes random_replace_object_payload(std::mt19937& rng) {
  // The layout is one random byte, then a 16-bit id whose top bit says whether a second 16-bit
  // word follows.
  Bytes payload = {static_cast<std::uint8_t>(rng())};
  const bool long_id = coin(rng);
  std::uint16_t first = any_u16(rng);
  first = long_id ? (first | 0x8000) : (first & 0x7FFF);
  put(payload, first);
  if (long_id) put(payload, any_u16(rng));
  while ((8 + payload.size()) % 4 != 0) payload.push_back(0);
  return payload;
}

AnimationHook random_hook(std::mt19937& rng) {
  // Payload bytes of the fixed-size types, by type.
  static constexpr std::uint8_t LENGTHS[] = {0, 4, 4, 28, 0, 0, 4, 16, 12, 16, 12, 16, 8, 40,
                                             4, 4, 4, 0, 4, 8, 12, 16, 12, 8, 12, 4, 40};
  AnimationHook hook;
  // LENGTHS has 27 entries and is indexed by this type, so MAX_HOOK_TYPE must stay below 27.
  hook.hook_type = below(rng, AnimationHook::MAX_HOOK_TYPE + 1);
  hook.hook_param = rng();
  if (hook.hook_type == AnimationHook::REPLACE_OBJECT) {
    hook.payload = random_replace_object_payload(rng);
  } else {
    // Fixed-size payloads are filled with random bytes of the listed length; a length of 0 leaves
    // the payload empty.
    for (int i = 0; i < LENGTHS[hook.hook_type]; ++i) hook.payload.push_back(static_cast<std::uint8_t>(rng()));
  }
  return hook;
}

}  // namespace

// ---- Builders ---------------------------------------------------------------------

Bytes build_sw_vertex(const SWVertex& v) {
  Bytes out;
  // num_uvs is written as stored rather than taken from uvs.size(), so the two must agree for a
  // reader to parse the uv pairs.
  put(out, v.num_uvs);
  put_vector3(out, v.origin);
  put_vector3(out, v.normal);
  for (const Vec2Duv& uv : v.uvs) {
    put(out, uv.u);
    put(out, uv.v);
  }
  return out;
}

Bytes build_vertex_array(const CVertexArray& array) {
  Bytes out;
  put(out, array.vertex_type);
  put(out, static_cast<std::uint32_t>(array.vertices.size()));
  // The count is always written, but vertices are stored only for type 1; other types are expected
  // to have no entries.
  if (array.vertex_type == 1) {
    for (const auto& [id, vertex] : array.vertices) {
      put(out, id);
      append_bytes(out, build_sw_vertex(vertex));
    }
  }
  return out;
}

Bytes build_polygon(const Polygon& p) {
  Bytes out;
  put(out, p.num_vertices);
  put(out, p.flags);
  put(out, p.sides_type);
  put(out, p.pos_surface);
  put(out, p.neg_surface);
  put_all(out, p.vertex_ids);
  // Flag 0x04 drops the positive-side uv indices. Negative-side indices appear only for two-sided
  // polygons (sides_type 2) that lack flag 0x08. Vertex ids have no count and rely on
  // num_vertices.
  if (!(p.flags & 0x04)) put_all(out, p.pos_uv_indices);
  if (p.sides_type == 2 && !(p.flags & 0x08)) put_all(out, p.neg_uv_indices);
  return out;
}

Bytes build_bsp_tree(const BspTree& tree, BspTreeType kind) {
  Bytes out;
  put_bsp_node(out, tree, 0, kind);
  return out;
}

Bytes build_animation_hook(const AnimationHook& hook) {
  Bytes out;
  put(out, hook.hook_type);
  put(out, hook.hook_param);
  append_bytes(out, hook.payload);
  return out;
}

Bytes build_animation_frame(const AnimationFrame& frame) {
  Bytes out;
  for (const Frame& f : frame.frames) put_frame(out, f);
  put(out, static_cast<std::uint32_t>(frame.hooks.size()));
  for (const AnimationHook& hook : frame.hooks) append_bytes(out, build_animation_hook(hook));
  return out;
}

Bytes build_gfx_obj(const GfxObj& obj) {
  Bytes out;
  // Bits 0x01, 0x02 and 0x08 are cleared and then set again from which optional parts are present,
  // so the header always matches the sections that follow.
  std::uint32_t flags = obj.flags & ~0x0Bu;
  if (obj.physics_bsp) flags |= 0x01;
  if (obj.drawing_bsp) flags |= 0x02;
  if (obj.trailing_id) flags |= 0x08;
  put(out, obj.id);
  put(out, flags);
  // The surface count uses the compressed form while the surface ids are full-width values.
  put_compressed_u32(out, static_cast<std::uint32_t>(obj.surfaces.size()));
  put_all(out, obj.surfaces);
  append_bytes(out, build_vertex_array(obj.vertex_array));
  if (obj.physics_bsp) {
    put_compressed_u32(out, static_cast<std::uint32_t>(obj.physics_polygons.size()));
    put_polygons(out, obj.physics_polygons);
    // The polygon table comes before its tree because tree nodes refer to polygons by these ids.
    append_bytes(out, build_bsp_tree(*obj.physics_bsp, BspTreeType::Physics));
  }
  put_vector3(out, obj.sort_center);
  if (obj.drawing_bsp) {
    put_compressed_u32(out, static_cast<std::uint32_t>(obj.polygons.size()));
    put_polygons(out, obj.polygons);
    append_bytes(out, build_bsp_tree(*obj.drawing_bsp, BspTreeType::Drawing));
  }
  if (obj.trailing_id) put(out, *obj.trailing_id);
  return out;
}

Bytes build_setup_model(const SetupModel& m) {
  Bytes out;
  put(out, m.id);
  put(out, m.flags);
  put(out, static_cast<std::uint32_t>(m.parts.size()));
  put_all(out, m.parts);
  // Per-part values and vectors have no count of their own; a reader uses the part count written
  // above, so each list must have exactly one entry per part.
  if (m.flags & 0x01) put_all(out, m.part_values);
  if (m.flags & 0x02) {
    for (const Vector3& v : m.part_vectors) put_vector3(out, v);
  }
  put_signed_map(out, m.location_map_1, [&](const LocationType& l) { put_location(out, l); });
  put_signed_map(out, m.location_map_2, [&](const LocationType& l) { put_location(out, l); });
  // Each placement frame holds one Frame per part with no count, followed by its counted hooks.
  put_signed_map(out, m.placement_frames, [&](const AnimationFrame& f) { append_bytes(out, build_animation_frame(f)); });
  put(out, static_cast<std::uint32_t>(m.cyl_spheres.size()));
  for (const CylSphere& c : m.cyl_spheres) {
    put_vector3(out, c.origin);
    put(out, c.radius);
    put(out, c.height);
  }
  put(out, static_cast<std::uint32_t>(m.spheres.size()));
  for (const Sphere& s : m.spheres) put_sphere(out, s);
  put(out, m.height);
  put(out, m.radius);
  put(out, m.scalar_3);
  put(out, m.scalar_4);
  put_sphere(out, m.sorting_sphere);
  put_sphere(out, m.selection_sphere);
  put_signed_map(out, m.lights, [&](const LightInfo& l) {
    put_frame(out, l.viewer_space_location);
    put(out, l.color);
    put(out, l.intensity);
    put(out, l.falloff);
    put(out, l.cone_angle);
  });
  // An absent trailer is written as 0, which the generator never produces for a present one.
  for (const auto& trailer : m.trailer_ids) put(out, trailer.value_or(0));
  return out;
}

Bytes build_environment(const Environment& env) {
  Bytes out;
  put(out, env.id);
  put(out, static_cast<std::uint32_t>(env.cells.size()));
  for (const auto& [key, cell] : env.cells) {
    put(out, key);
    put(out, static_cast<std::uint32_t>(cell.polygons.size()));
    put(out, static_cast<std::uint32_t>(cell.physics_polygons.size()));
    put(out, static_cast<std::uint32_t>(cell.portals.size()));
    append_bytes(out, build_vertex_array(cell.vertex_array));
    put_polygons(out, cell.polygons);
    put_all(out, cell.portals);
    // Pads the polygon and portal data to a 4-byte boundary before the cell tree.
    pad4(out);
    // Both the cell tree and the physics tree are dereferenced without a check, so every cell must
    // have them.
    append_bytes(out, build_bsp_tree(*cell.cell_bsp, BspTreeType::Cell));
    put_polygons(out, cell.physics_polygons);
    append_bytes(out, build_bsp_tree(*cell.physics_bsp, BspTreeType::Physics));
    // A 0 or 1 word tells a reader whether a drawing tree follows.
    put(out, static_cast<std::uint32_t>(cell.drawing_bsp ? 1 : 0));
    if (cell.drawing_bsp) append_bytes(out, build_bsp_tree(*cell.drawing_bsp, BspTreeType::Drawing));
    pad4(out);
  }
  return out;
}

Bytes build_env_cell(const EnvCell& cell) {
  Bytes out;
  put(out, cell.id);
  put(out, cell.flags);
  put(out, cell.cell_id);
  // The surface and portal counts are written as single bytes and the visible-cell count as 16
  // bits, so larger lists would be cut short in the header while every element is still written.
  put(out, static_cast<std::uint8_t>(cell.surfaces.size()));
  put(out, static_cast<std::uint8_t>(cell.portals.size()));
  put(out, static_cast<std::uint16_t>(cell.visible_cells.size()));
  put_all(out, cell.surfaces);
  put(out, cell.environment_id);
  put(out, cell.cell_structure);
  put_frame(out, cell.position);
  for (const CellPortal& p : cell.portals) {
    put(out, p.flags);
    put(out, p.polygon_id);
    put(out, p.other_cell_id);
    put(out, p.other_portal_id);
  }
  put_all(out, cell.visible_cells);
  // Flag 0x2 gates the static object list. Flag 0x8 adds the restriction object only if one is
  // also set.
  if (cell.flags & 0x2) {
    put(out, static_cast<std::uint32_t>(cell.static_objects.size()));
    for (const Stab& s : cell.static_objects) {
      put(out, s.stab_id);
      put_frame(out, s.position);
    }
  }
  if ((cell.flags & 0x8) && cell.restriction_obj) put(out, *cell.restriction_obj);
  return out;
}

// ---- Generators -------------------------------------------------------------------

SWVertex random_sw_vertex(std::mt19937& rng) {
  SWVertex v;
  v.origin = random_vector3(rng);
  v.normal = random_vector3(rng);
  v.uvs = some(rng, 3, [&] { return Vec2Duv{any_f32(rng), any_f32(rng)}; });
  // Derived from the drawn list so that the count build_sw_vertex writes matches the uv pairs it
  // writes.
  v.num_uvs = static_cast<std::uint16_t>(v.uvs.size());
  return v;
}

CVertexArray random_vertex_array(std::mt19937& rng) {
  CVertexArray array;
  if (below(rng, 8) == 0) {
    // Gives types 2 to 5 with an empty vertex map, matching build_vertex_array, which writes no
    // vertices for them.
    array.vertex_type = 2 + below(rng, 4);  // a format whose vertices are not stored
    return array;
  }
  const std::uint32_t n = below(rng, 6);
  // Ids come from 0..63 and repeats overwrite, so the array holds at most five vertices and may
  // hold fewer.
  for (std::uint32_t i = 0; i < n; ++i) array.vertices[static_cast<std::uint16_t>(below(rng, 64))] = random_sw_vertex(rng);
  return array;
}

Polygon random_polygon(std::mt19937& rng) {
  Polygon p;
  p.num_vertices = static_cast<std::uint8_t>(below(rng, 6));
  p.flags = static_cast<std::uint8_t>(rng());
  // Two-sided comes up at least half the time, and the fallback range 0..3 can also give 2, for
  // 5/8 in all.
  p.sides_type = coin(rng) ? 2 : static_cast<std::int32_t>(below(rng, 4));
  p.pos_surface = static_cast<std::int16_t>(rng());
  p.neg_surface = static_cast<std::int16_t>(rng());
  for (int i = 0; i < p.num_vertices; ++i) {
    // Mostly small ids that name vertices, now and then a negative one.
    p.vertex_ids.push_back(below(rng, 8) == 0 ? -1 : static_cast<std::int16_t>(below(rng, 64)));
  }
  // Uv index lists are filled only when the polygon's flags say the builder will write them, so
  // the generated bytes match the model.
  if (p.num_vertices != 0 && !(p.flags & Polygon::NO_POS_UVS)) {
    for (int i = 0; i < p.num_vertices; ++i) p.pos_uv_indices.push_back(static_cast<std::uint8_t>(below(rng, 4)));
  }
  if (p.num_vertices != 0 && p.stores_neg_uvs()) {
    for (int i = 0; i < p.num_vertices; ++i) p.neg_uv_indices.push_back(static_cast<std::uint8_t>(below(rng, 4)));
  }
  return p;
}

BspTree random_bsp_tree(std::mt19937& rng, BspTreeType kind) {
  BspTree tree;
  add_bsp_node(rng, tree, kind, 0);
  return tree;
}

AnimationFrame random_animation_frame(std::mt19937& rng, std::uint32_t part_count) {
  AnimationFrame frame;
  for (std::uint32_t i = 0; i < part_count; ++i) frame.frames.push_back(random_frame(rng));
  frame.hooks = some(rng, 3, [&] { return random_hook(rng); });
  return frame;
}

GfxObj random_gfx_obj(std::mt19937& rng) {
  GfxObj obj;
  // Only the low 24 bits are random, so ids run from 0x01000000 to 0x01FFFFFF; surface ids below
  // follow the same pattern under 0x08000000.
  obj.id = 0x01000000 | below(rng, 0x1000000);
  // The three layout bits are cleared so that they end up set only when the matching optional part
  // is filled in below.
  obj.flags = rng() & ~(GfxObj::HAS_PHYSICS | GfxObj::HAS_DRAWING | GfxObj::HAS_TRAILING_ID);
  obj.surfaces = some(rng, 4, [&] { return 0x08000000 | below(rng, 0x1000000); });
  obj.vertex_array = random_vertex_array(rng);
  if (coin(rng)) {
    obj.flags |= GfxObj::HAS_PHYSICS;
    obj.physics_polygons = random_polygons(rng, 4);
    obj.physics_bsp = random_bsp_tree(rng, BspTreeType::Physics);
  }
  obj.sort_center = random_vector3(rng);
  if (coin(rng)) {
    obj.flags |= GfxObj::HAS_DRAWING;
    obj.polygons = random_polygons(rng, 4);
    obj.drawing_bsp = random_bsp_tree(rng, BspTreeType::Drawing);
  }
  if (coin(rng)) {
    obj.flags |= GfxObj::HAS_TRAILING_ID;
    obj.trailing_id = rng();
  }
  return obj;
}

SetupModel random_setup_model(std::mt19937& rng) {
  SetupModel m;
  m.id = 0x02000000 | below(rng, 0x1000000);
  // Bits 0x1 and 0x2 are cleared here and set again only when the part values or part vectors are
  // generated.
  m.flags = rng() & ~0x3u;
  m.parts = some(rng, 4, [&] { return 0x01000000 | below(rng, 0x1000000); });
  const auto n = static_cast<std::uint32_t>(m.parts.size());
  if (coin(rng)) {
    m.flags |= SetupModel::HAS_PART_VALUES;
    for (std::uint32_t i = 0; i < n; ++i) m.part_values.push_back(rng());
  }
  if (coin(rng)) {
    m.flags |= SetupModel::HAS_PART_VECTORS;
    for (std::uint32_t i = 0; i < n; ++i) m.part_vectors.push_back(random_vector3(rng));
  }
  // Keys come from -10 to 10, so maps can receive repeated keys and overwrite entries; negative
  // keys exercise the signed map keys.
  const auto key = [&] { return static_cast<std::int32_t>(below(rng, 21)) - 10; };
  for (std::uint32_t i = below(rng, 4); i > 0; --i) m.location_map_1[key()] = {any_u32(rng), random_frame(rng)};
  for (std::uint32_t i = below(rng, 4); i > 0; --i) m.location_map_2[key()] = {any_u32(rng), random_frame(rng)};
  // Each placement frame gets exactly one frame per part, as build_animation_frame writes them
  // with no count.
  for (std::uint32_t i = below(rng, 4); i > 0; --i) m.placement_frames[key()] = random_animation_frame(rng, n);
  m.cyl_spheres = some(rng, 2, [&] { return CylSphere{random_vector3(rng), any_f32(rng), any_f32(rng)}; });
  m.spheres = some(rng, 2, [&] { return random_sphere(rng); });
  m.height = any_f32(rng);
  m.radius = any_f32(rng);
  m.scalar_3 = any_f32(rng);
  m.scalar_4 = any_f32(rng);
  m.sorting_sphere = random_sphere(rng);
  m.selection_sphere = random_sphere(rng);
  for (std::uint32_t i = below(rng, 3); i > 0; --i) {
    m.lights[key()] = {random_frame(rng), any_u32(rng), any_f32(rng), any_f32(rng), any_f32(rng)};
  }
  for (auto& trailer : m.trailer_ids) {
    // below gives 0..0xFFFFFFFD, so present trailers run from 1 to 0xFFFFFFFE and never collide
    // with the 0 that marks an absent one.
    if (coin(rng)) trailer = 1 + below(rng, 0xFFFFFFFE);
  }
  return m;
}

Environment random_environment(std::mt19937& rng) {
  Environment env;
  env.id = 0x0D000000 | below(rng, 0x1000000);
  for (std::uint32_t i = below(rng, 3); i > 0; --i) {
    CellStruct cell;
    cell.vertex_array = random_vertex_array(rng);
    cell.polygons = random_polygons(rng, 3);
    cell.portals = random_ids(rng, 3);
    cell.cell_bsp = random_bsp_tree(rng, BspTreeType::Cell);
    cell.physics_polygons = random_polygons(rng, 3);
    cell.physics_bsp = random_bsp_tree(rng, BspTreeType::Physics);
    if (coin(rng)) cell.drawing_bsp = random_bsp_tree(rng, BspTreeType::Drawing);
    // Cell keys come from 0..7, so a repeated key replaces an earlier cell.
    env.cells[below(rng, 8)] = std::move(cell);
  }
  return env;
}

EnvCell random_env_cell(std::mt19937& rng) {
  EnvCell cell;
  cell.id = rng();
  // The mask clears 0x2 and 0x8, so those layout bits are set only together with the static
  // objects or restriction object below.
  cell.flags = rng() & 0xF5u;  // SEEN_OUTSIDE and stray bits; the layout bits are set below
  // Half the time the cell id repeats the record id, and otherwise it is independent.
  cell.cell_id = coin(rng) ? cell.id : rng();
  cell.surfaces = random_ids(rng, 4);
  cell.environment_id = any_u16(rng);
  cell.cell_structure = any_u16(rng);
  cell.position = random_frame(rng);
  cell.portals = some(rng, 3, [&] { return CellPortal{any_u16(rng), any_u16(rng), any_u16(rng), any_u16(rng)}; });
  cell.visible_cells = random_ids(rng, 4);
  if (coin(rng)) {
    cell.flags |= EnvCell::HAS_STATIC_OBJS;
    cell.static_objects = some(rng, 3, [&] { return Stab{any_u32(rng), random_frame(rng)}; });
  }
  if (coin(rng)) {
    cell.flags |= EnvCell::HAS_RESTRICTION_OBJ;
    cell.restriction_obj = rng();
  }
  return cell;
}

// ---- Shapes ----------------------------------------------------------------------

CVertexArray box_vertices(float half_x, float half_y, float height) {
  CVertexArray array;
  for (std::uint16_t i = 0; i < 8; ++i) {
    SWVertex v;
    v.num_uvs = 1;
    // Bits of i pick the corner: bit 0 picks +x or -x, bit 1 picks +y or -y, and bit 2 picks the
    // top or the floor. For example, i = 5 is (half_x, -half_y, height) with uv (1, 0).
    v.origin = {(i & 1) ? half_x : -half_x, (i & 2) ? half_y : -half_y, (i & 4) ? height : 0.0f};
    float len = std::sqrt(v.origin.x * v.origin.x + v.origin.y * v.origin.y + v.origin.z * v.origin.z);
    // The normal points away from the floor's centre; only an origin at (0, 0, 0), which needs
    // both half extents to be zero at corner 0, falls back to +z.
    v.normal = len == 0.0f ? Vector3{0, 0, 1} : Vector3{v.origin.x / len, v.origin.y / len, v.origin.z / len};
    v.uvs = {Vec2Duv{(i & 1) ? 1.0f : 0.0f, (i & 2) ? 1.0f : 0.0f}};
    array.vertices[i] = v;
  }
  return array;
}

std::map<std::uint16_t, Polygon> box_faces(std::int16_t surface_count) {
  // Corner indices follow box_vertices' bit scheme. Face 0 is the floor, whose corners all have
  // bit 2 clear, and face 2 is the wall at -half_y, whose corners all have bit 1 clear.
  static constexpr std::int16_t faces[6][4] = {
      {0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5},
  };
  std::map<std::uint16_t, Polygon> out;
  for (std::uint16_t i = 0; i < 6; ++i) {
    Polygon p;
    p.num_vertices = 4;
    p.sides_type = 0;
    // Surfaces cycle through 0..surface_count-1, so surface_count must be positive.
    p.pos_surface = static_cast<std::int16_t>(i % surface_count);
    p.neg_surface = 0;
    p.vertex_ids.assign(std::begin(faces[i]), std::end(faces[i]));
    p.pos_uv_indices = {0, 0, 0, 0};
    out[i] = p;
  }
  return out;
}

BspTree leaf_tree(const std::map<std::uint16_t, Polygon>& polygons, BspTreeType kind, float radius) {
  BspLeaf leaf;
  if (kind == BspTreeType::Physics) {
    leaf.leaf_flag = 1;
    // Only physics leaves carry a sphere and ids; the sphere is centred at half the radius above
    // the floor and lists every polygon in ascending id order.
    leaf.sphere = Sphere{Vector3{0, 0, radius / 2}, radius};
    for (const auto& [id, polygon] : polygons) leaf.polygons.push_back(id);
  }
  // A one-node tree whose root leaf sits at index 0, where build_bsp_tree starts.
  return BspTree{{BspNode{leaf}}};
}

CellStruct box_room(float half_x, float half_y, float height, float radius) {
  CellStruct room;
  room.vertex_array = box_vertices(half_x, half_y, height);
  room.polygons = box_faces(2);
  // Key 2 is the face box_faces places at -half_y.
  room.portals = {2};  // the wall facing -y opens onto the next cell
  room.physics_polygons = room.polygons;
  room.cell_bsp = leaf_tree(room.polygons, BspTreeType::Cell, radius);
  room.physics_bsp = leaf_tree(room.polygons, BspTreeType::Physics, radius);
  room.drawing_bsp = leaf_tree(room.polygons, BspTreeType::Drawing, radius);
  return room;
}

void add_rolling_sheet(GfxObj& mesh, std::uint16_t side, float scale, float phase, std::uint32_t surfaces,
                       float uv_divisor) {
  for (std::uint16_t y = 0; y < side; ++y) {
    for (std::uint16_t x = 0; x < side; ++x) {
      SWVertex v;
      v.num_uvs = 1;
      // Height ripples with sin along x shifted by `phase` and cos along y, scaled like the grid
      // spacing.
      v.origin = {x * scale, y * scale, std::sin(x * 0.4f + phase) * std::cos(y * 0.3f) * scale};
      v.normal = {0, 0, 1};
      v.uvs = {Vec2Duv{static_cast<float>(x) / uv_divisor, static_cast<float>(y) / uv_divisor}};
      // Vertex ids run row by row, so with side 3 the vertex at (1, 1) gets id 4. Ids are narrowed
      // to 16 bits, so side must stay small enough for side * side ids to fit.
      mesh.vertex_array.vertices[static_cast<std::uint16_t>(y * side + x)] = v;
    }
  }
  for (std::uint16_t y = 0; y + 1 < side; ++y) {
    for (std::uint16_t x = 0; x + 1 < side; ++x) {
      const auto corner = static_cast<std::int16_t>(y * side + x);
      Polygon p;
      p.num_vertices = 4;
      p.pos_surface = static_cast<std::int16_t>((x + y) % surfaces);
      // Corners go around the cell in the order (x, y), (x+1, y), (x+1, y+1), (x, y+1); with side
      // 3 the first quad uses vertices 0, 1, 4, 3.
      p.vertex_ids = {corner, static_cast<std::int16_t>(corner + 1), static_cast<std::int16_t>(corner + side + 1),
                      static_cast<std::int16_t>(corner + side)};
      p.pos_uv_indices = {0, 0, 0, 0};
      // Quads are numbered row by row over a (side - 1) by (side - 1) grid. Entries already in the
      // maps with other keys are kept.
      mesh.polygons[static_cast<std::uint16_t>(y * (side - 1) + x)] = p;
    }
  }
  // The physics polygon table is replaced by a copy of the whole drawing table, including entries
  // that were there before.
  mesh.physics_polygons = mesh.polygons;
}

}  // namespace quorvane::testing
