/*
 * Reads a cell structure's geometry: a vertex array, polygons, portal ids and up to three BSP
 * trees. It also reads an Environment, which keys a set of these structures by 32-bit id. Reading
 * only; no writer is defined here.
 */
#include "quorvane/dat/file_type/environment.hpp"

#include "quorvane/dat/binary.hpp"

namespace quorvane {

ReadResult<CellStruct> CellStruct::read(BinReader& r) {
  CellStruct cell;
  // All three counts precede the vertex array and are used only later, when their lists are read.
  QV_TRY(const std::uint32_t polygon_count, r.read_u32());
  QV_TRY(const std::uint32_t physics_polygon_count, r.read_u32());
  QV_TRY(const std::uint32_t portal_count, r.read_u32());
  QV_TRY(cell.vertex_array, CVertexArray::read(r));
  QV_TRY(cell.polygons, read_polygon_entries(r, polygon_count));
  QV_TRY(cell.portals, read_values<std::uint16_t>(r, portal_count));
  // The 16-bit portal list can end off a four-byte boundary. For example, three portals take 6
  // bytes, so padding is skipped before the BSP tree.
  r.align4();
  QV_TRY(cell.cell_bsp, BspTree::read(r, BspTreeType::Cell));
  QV_TRY(cell.physics_polygons, read_polygon_entries(r, physics_polygon_count));
  QV_TRY(cell.physics_bsp, BspTree::read(r, BspTreeType::Physics));
  // A nonzero word announces a drawing BSP; zero leaves drawing_bsp at its default.
  QV_TRY(const std::uint32_t has_drawing_bsp, r.read_u32());
  if (has_drawing_bsp != 0) {
    QV_TRY(cell.drawing_bsp, BspTree::read(r, BspTreeType::Drawing));
  }
  r.align4();
  return cell;
}

ReadResult<Environment> Environment::read(BinReader& r) {
  Environment env;
  QV_TRY(env.id, r.read_u32());
  QV_TRY(const std::uint32_t cell_count, r.read_u32());
  QV_TRY(env.cells, read_keyed_entries<std::uint32_t>(r, cell_count, [&] { return CellStruct::read(r); }));
  return env;
}

Result<Environment> Environment::unpack(std::span<const std::uint8_t> bytes) { return unpack_resource(bytes, read); }

}  // namespace quorvane
