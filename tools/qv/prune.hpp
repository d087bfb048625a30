#pragma once
// Reducing a kept resource to what collision needs: meshes, setups and
// interior cells are decoded, pruned and encoded again.

#include <cstdint>
#include <span>
#include <vector>

#include "quorvane/dat/error.hpp"
#include "quorvane/dat/file_type/file_type.hpp"

namespace qv {

/// True for the kinds `prune_resource` reduces.
bool is_prunable(quorvane::DatFileType kind);

/// The pruned encoding of a resource of a prunable kind.
quorvane::Result<std::vector<std::uint8_t>> prune_resource(quorvane::DatFileType kind,
                                                           std::span<const std::uint8_t> bytes);

}  // namespace qv
