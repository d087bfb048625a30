/*
 * No kind counts as prunable: is_prunable always returns false, and prune_resource returns an
 * unchanged copy of its bytes.
 */
#include "prune.hpp"

namespace qv {

using namespace quorvane;

bool is_prunable(DatFileType) { return false; }

Result<std::vector<std::uint8_t>> prune_resource(DatFileType, std::span<const std::uint8_t> bytes) {
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace qv
