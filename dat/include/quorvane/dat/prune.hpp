#pragma once
// Reducing a resource to what collision needs: meshes, setups and interior
// cells are decoded, pruned (see each record's prune) and encoded again.

#include <cstdint>
#include <span>
#include <vector>

#include "quorvane/dat/error.hpp"
#include "quorvane/dat/file_type/file_type.hpp"

namespace quorvane {

/// True for the kinds prune_resource reduces: Model, Setup, EnvCell.
bool is_prunable(DatFileType kind);

/// The pruned encoding of a resource of a prunable kind (the bytes as they
/// are for any other kind); the decoder's error when the bytes do not decode.
Result<std::vector<std::uint8_t>> prune_resource(DatFileType kind, std::span<const std::uint8_t> bytes);

}  // namespace quorvane
