/*
 * Rewrites a resource into its pruned form when its type is Model, Setup or EnvCell, and otherwise
 * returns a plain copy of its bytes. For those three types, prune_as unpacks the bytes into the
 * matching record, calls its prune, and packs the result again. An unpack failure becomes the
 * returned error.
 */
#include "quorvane/dat/prune.hpp"

#include "quorvane/dat/file_type/env_cell.hpp"
#include "quorvane/dat/file_type/gfx_obj.hpp"
#include "quorvane/dat/file_type/setup_model.hpp"

namespace quorvane {

namespace {

template <class Record>
Result<std::vector<std::uint8_t>> prune_as(std::span<const std::uint8_t> bytes) {
  auto record = Record::unpack(bytes);
  if (!record) return std::unexpected(std::move(record.error()));
  record->prune();
  return record->pack();
}

}  // namespace

bool is_prunable(DatFileType kind) {
  return kind == DatFileType::Model || kind == DatFileType::Setup || kind == DatFileType::EnvCell;
}

Result<std::vector<std::uint8_t>> prune_resource(DatFileType kind, std::span<const std::uint8_t> bytes) {
  switch (kind) {
    case DatFileType::Model:
      return prune_as<GfxObj>(bytes);
    case DatFileType::Setup:
      return prune_as<SetupModel>(bytes);
    case DatFileType::EnvCell:
      return prune_as<EnvCell>(bytes);
    default:
      // Any other kind comes back byte for byte, so callers may pass any resource here;
      // is_prunable names the same three kinds this switch routes through a record.
      return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }
}

}  // namespace quorvane
