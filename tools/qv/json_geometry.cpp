// JSON forms of the model records: meshes, setups, environments and
// interior cells, with their vertices, polygons and BSP trees.

#include "decoders.hpp"
#include "json_records.hpp"

namespace qv {

std::vector<RecordDecoder> geometry_decoders() {
  return {};
}

}  // namespace qv
