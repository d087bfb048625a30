// Geometry records and BSP trees over arbitrary bytes; the selector byte
// picks the record (and the tree kind).
#include "fuzz_input.hpp"
#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/graphics.hpp"
#include "quorvane/dat/physics.hpp"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [selector, payload] = fuzz::select(data, size);
  BinReader r(payload);
  switch (selector % 7) {
    case 0: (void)SWVertex::read(r); break;
    case 1: (void)CVertexArray::read(r); break;
    case 2: (void)Polygon::read(r); break;
    case 3: (void)read_polygon_entries(r, payload.size() / 4); break;
    case 4: (void)BspTree::read(r, BspTreeType::Drawing); break;
    case 5: (void)BspTree::read(r, BspTreeType::Physics); break;
    case 6: (void)BspTree::read(r, BspTreeType::Cell); break;
  }
  return 0;
}
