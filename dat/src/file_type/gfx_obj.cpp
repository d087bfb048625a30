/*
 * Reads and writes a graphics object resource: an id, a flag word, compressed-count surface ids, a
 * vertex array, then an optional physics polygon section, the sort center, an optional drawing
 * polygon section and an optional trailing id. Reading lets the stored flag bits decide which
 * optional parts follow. Writing rebuilds those three bits from which optional members hold a
 * value, so the layout it writes matches the data it writes. The step order in read and write must
 * stay mirrored, with the sort center between the two polygon sections. prune cuts an object down
 * to what its physics polygons use.
 */
#include "quorvane/dat/file_type/gfx_obj.hpp"

#include "quorvane/dat/binary.hpp"

#include <set>

namespace quorvane {

namespace {

/// A polygon map with its compressed-u32 count, followed by its tree.
ReadResult<void> read_polygon_section(BinReader& r, BspTreeType kind, std::map<std::uint16_t, Polygon>& polygons,
                                      std::optional<BspTree>& tree) {
  // The count, the entries and the tree are read in that order; a failure at any step returns at
  // once and leaves the later outputs unassigned.
  QV_TRY(const std::uint32_t count, read_compressed_u32(r));
  QV_TRY(polygons, read_polygon_entries(r, count));
  QV_TRY(tree, BspTree::read(r, kind));
  return {};
}

ReadResult<void> write_polygon_section(BinWriter& w, BspTreeType kind, const std::map<std::uint16_t, Polygon>& polygons,
                                       const BspTree& tree) {
  // The count uses the same compressed form that read_polygon_section reads back.
  QV_CHECK(write_compressed_u32(w, static_cast<std::uint32_t>(polygons.size())));
  QV_CHECK(write_polygon_entries(w, polygons));
  return tree.write(w, kind);
}

}  // namespace

ReadResult<GfxObj> GfxObj::read(BinReader& r) {
  GfxObj obj;
  QV_TRY(obj.id, r.read_u32());
  QV_TRY(obj.flags, r.read_u32());
  QV_TRY(const std::uint32_t surface_count, read_compressed_u32(r));
  QV_TRY(obj.surfaces, read_values<std::uint32_t>(r, surface_count));
  QV_TRY(obj.vertex_array, CVertexArray::read(r));
  // The sort center is read whatever the flags say; only the sections around it depend on flag
  // bits.
  if (obj.flags & HAS_PHYSICS) {
    QV_CHECK(read_polygon_section(r, BspTreeType::Physics, obj.physics_polygons, obj.physics_bsp));
  }
  QV_TRY(obj.sort_center, read_vector3(r));
  if (obj.flags & HAS_DRAWING) {
    QV_CHECK(read_polygon_section(r, BspTreeType::Drawing, obj.polygons, obj.drawing_bsp));
  }
  if (obj.flags & HAS_TRAILING_ID) {
    QV_TRY(obj.trailing_id, r.read_u32());
  }
  return obj;
}

Result<GfxObj> GfxObj::unpack(std::span<const std::uint8_t> bytes) { return unpack_resource(bytes, read); }

ReadResult<void> GfxObj::write(BinWriter& w) const {
  // A polygon section is stored only with its tree; polygons without one
  // would be lost.
  if (!physics_bsp) QV_CHECK(check_length(w, "GfxObj", "physics_polygons", physics_polygons.size(), 0, "no physics_bsp"));
  if (!drawing_bsp) QV_CHECK(check_length(w, "GfxObj", "polygons", polygons.size(), 0, "no drawing_bsp"));
  // The layout bits come from which optionals are set, not from `flags`; every other flag bit
  // passes through unchanged. For example, flags 0 with a drawing_bsp present writes HAS_DRAWING.
  std::uint32_t layout = flags & ~(HAS_PHYSICS | HAS_DRAWING | HAS_TRAILING_ID);
  if (physics_bsp) layout |= HAS_PHYSICS;
  if (drawing_bsp) layout |= HAS_DRAWING;
  if (trailing_id) layout |= HAS_TRAILING_ID;

  w.write_u32(id);
  w.write_u32(layout);
  QV_CHECK(write_compressed_u32(w, static_cast<std::uint32_t>(surfaces.size())));
  write_values<std::uint32_t>(w, surfaces);
  QV_CHECK(vertex_array.write(w));
  if (physics_bsp) {
    QV_CHECK(write_polygon_section(w, BspTreeType::Physics, physics_polygons, *physics_bsp));
  }
  write_vector3(w, sort_center);
  if (drawing_bsp) {
    QV_CHECK(write_polygon_section(w, BspTreeType::Drawing, polygons, *drawing_bsp));
  }
  if (trailing_id) w.write_u32(*trailing_id);
  return {};
}

Result<std::vector<std::uint8_t>> GfxObj::pack() const {
  return pack_resource([&](BinWriter& w) { return write(w); });
}

// Only the physics polygons decide which vertices survive, and negative vertex ids are skipped.
// The kept vertices lose their UVs and normal, and the drawing polygons and their tree are
// dropped.
void GfxObj::prune() {
  std::set<std::uint16_t> used;
  for (const auto& [polygon_id, polygon] : physics_polygons) {
    for (const std::int16_t vertex_id : polygon.vertex_ids) {
      if (vertex_id >= 0) used.insert(static_cast<std::uint16_t>(vertex_id));
    }
  }
  // With no physics polygons, `used` is empty and every vertex is erased.
  std::erase_if(vertex_array.vertices, [&](const auto& entry) { return !used.contains(entry.first); });
  for (auto& [vertex_id, vertex] : vertex_array.vertices) {
    vertex.uvs.clear();
    vertex.num_uvs = 0;
    vertex.normal = Vector3{};
  }
  // write would clear this bit anyway once drawing_bsp is empty; clearing it here keeps the
  // in-memory flags in step.
  flags &= ~HAS_DRAWING;
  polygons.clear();
  drawing_bsp.reset();
}

}  // namespace quorvane
