#pragma once
// Environment: a shared library of interior cell shapes (file ids
// 0x0D......). Each CellStruct holds a vertex pool, visible and physics
// polygons, the portal polygon list and the cell's BSP trees.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "quorvane/dat/record_io.hpp"
#include "quorvane/dat/graphics.hpp"
#include "quorvane/dat/physics.hpp"

namespace quorvane {

/// One cell shape. Wire order (the fields below are in declaration order):
/// u32 polygon count, u32 physics polygon count, u32 portal count,
/// `vertex_array`, the polygon entries (u16 id, Polygon), the portal ids
/// (u16 each), padding to a multiple of 4, `cell_bsp`, the physics polygon
/// entries, `physics_bsp`, a u32 drawing flag (nonzero: `drawing_bsp`
/// follows), padding to a multiple of 4.
struct CellStruct {
  CVertexArray vertex_array;  ///< the room's vertices
  /// Visible polygons by id.
  std::map<std::uint16_t, Polygon> polygons;
  /// Polygon ids of the cell's portal polygons.
  std::vector<std::uint16_t> portals;
  /// Collision polygons by id.
  std::map<std::uint16_t, Polygon> physics_polygons;
  /// Always present after decoding.
  std::optional<BspTree> cell_bsp;
  /// Always present after decoding.
  std::optional<BspTree> physics_bsp;
  /// Present when the stored drawing flag is nonzero.
  std::optional<BspTree> drawing_bsp;

  /// Reads one cell shape (after its key). Padding is counted from the
  /// start of the resource.
  static ReadResult<CellStruct> read(BinReader& r);
  /// Equal when every field is.
  bool operator==(const CellStruct&) const = default;
};

/// Wire layout: u32 `id`, u32 cell count, then per cell a u32 key and the
/// CellStruct.
struct Environment {
  std::uint32_t id = 0;  ///< the record's own file id
  /// Cell shapes by key; a repeated key keeps the cell read last.
  std::map<std::uint32_t, CellStruct> cells;

  /// Reads the record at the reader's position, fields in wire order.
  static ReadResult<Environment> read(BinReader& r);
  /// Decodes a whole resource's bytes as this record.
  static Result<Environment> unpack(std::span<const std::uint8_t> bytes);
  /// Equal when every field is.
  bool operator==(const Environment&) const = default;
};

}  // namespace quorvane
