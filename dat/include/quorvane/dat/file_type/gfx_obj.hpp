#pragma once
// GfxObj: a single mesh — its surfaces, a vertex pool, and up to two
// polygon sets with their BSP trees (physics for collision, drawing for
// rendering).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "quorvane/dat/record_io.hpp"
#include "quorvane/dat/graphics.hpp"
#include "quorvane/dat/physics.hpp"

namespace quorvane {

/// Wire layout: u32 `id`, u32 `flags`, surfaces (compressed-u32 count, u32
/// ids), `vertex_array`; if HAS_PHYSICS the physics polygons (compressed-u32
/// count, (u16 id, Polygon) entries) and the physics tree; `sort_center`;
/// if HAS_DRAWING the drawing polygons and the drawing tree; if
/// HAS_TRAILING_ID the trailing id.
struct GfxObj {
  static constexpr std::uint32_t HAS_PHYSICS = 0x01;      ///< physics polygons and tree stored
  static constexpr std::uint32_t HAS_DRAWING = 0x02;      ///< drawing polygons and tree stored
  static constexpr std::uint32_t HAS_TRAILING_ID = 0x08;  ///< a final u32 id stored

  std::uint32_t id = 0;  ///< the record's own file id
  /// The stored flag word. Bits other than the three above are kept and
  /// written back; those three are recomputed by `pack`.
  std::uint32_t flags = 0;
  /// Surface file ids, in order; polygons' surface numbers index this list.
  std::vector<std::uint32_t> surfaces;
  CVertexArray vertex_array;  ///< the vertices the polygons index
  /// Collision polygons by id (stored with HAS_PHYSICS).
  std::map<std::uint16_t, Polygon> physics_polygons;
  /// Present exactly when the physics section was stored.
  std::optional<BspTree> physics_bsp;
  Vector3 sort_center;  ///< the point the mesh is sorted by when drawn
  /// Drawing polygons by id (stored with HAS_DRAWING).
  std::map<std::uint16_t, Polygon> polygons;
  /// Present exactly when the drawing section was stored.
  std::optional<BspTree> drawing_bsp;
  std::optional<std::uint32_t> trailing_id;  ///< stored last, when present (kept as read)

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<GfxObj> read(BinReader& r);
  /// Decodes a whole resource's bytes as this record.
  static Result<GfxObj> unpack(std::span<const std::uint8_t> bytes);
  /// Encodes the mesh. The flag word's three layout bits follow what is
  /// present (`physics_bsp`, `drawing_bsp`, `trailing_id`); vertices and
  /// polygons are written in ascending id order. Fails when the surface
  /// count exceeds the compressed-u32 range, a tree, vertex or polygon
  /// cannot be written, or polygons are held without their tree (they
  /// would be lost).
  ReadResult<void> write(BinWriter& w) const;
  /// Encodes the record back into a resource's bytes.
  Result<std::vector<std::uint8_t>> pack() const;
  /// Keeps only what collision needs: vertices used by physics polygons
  /// (with UVs dropped and normals zeroed), the physics polygons and tree.
  /// Drops the drawing polygons and tree and clears HAS_DRAWING.
  void prune();

  /// Equal when every field is.
  bool operator==(const GfxObj&) const = default;
};

}  // namespace quorvane
