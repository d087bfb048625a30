/*
 * Unpacks a cell landblock through unpack_resource. The record is its id and a has_objects word,
 * then VERTEX_COUNT u16 terrain words, then VERTEX_COUNT height bytes. The whole terrain array
 * comes before the whole height array.
 */
#include "quorvane/dat/landblock.hpp"

#include "quorvane/dat/binary.hpp"

namespace quorvane {

namespace {

ReadResult<CellLandblock> read_cell_landblock(BinReader& r) {
  CellLandblock lb;
  QV_FIELD(lb.id, r.read_u32(), "id", "CellLandblock");
  QV_FIELD(lb.has_objects, r.read_u32(), "has_objects", "CellLandblock");
  QV_FIELD(lb.terrain, (read_array<std::uint16_t, CellLandblock::VERTEX_COUNT>(r)), "terrain", "CellLandblock");
  QV_FIELD(lb.height, (read_array<std::uint8_t, CellLandblock::VERTEX_COUNT>(r)), "height", "CellLandblock");
  return lb;
}

}  // namespace

Result<CellLandblock> CellLandblock::unpack(std::span<const std::uint8_t> bytes) {
  return unpack_resource(bytes, read_cell_landblock);
}

}  // namespace quorvane
