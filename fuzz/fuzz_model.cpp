// Meshes, setups, environments and cells over arbitrary bytes. What
// decodes is packed, and the packed bytes must decode again; the encodable
// records are then pruned and packed once more.
#include "fuzz_input.hpp"
#include "quorvane/dat/file_type/env_cell.hpp"
#include "quorvane/dat/file_type/environment.hpp"
#include "quorvane/dat/file_type/gfx_obj.hpp"
#include "quorvane/dat/file_type/setup_model.hpp"

using namespace quorvane;

namespace {

template <class Record>
void pack_and_prune(std::span<const std::uint8_t> payload) {
  auto record = Record::unpack(payload);
  if (!record) return;
  auto packed = record->pack();
  if (packed) fuzz::require(Record::unpack(*packed).has_value(), "packed record decodes");
  record->prune();
  auto pruned = record->pack();
  if (pruned) fuzz::require(Record::unpack(*pruned).has_value(), "pruned record decodes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [selector, payload] = fuzz::select(data, size);
  switch (selector % 4) {
    case 0: pack_and_prune<GfxObj>(payload); break;
    case 1: pack_and_prune<SetupModel>(payload); break;
    case 2: pack_and_prune<EnvCell>(payload); break;
    case 3: (void)Environment::unpack(payload); break;
  }
  return 0;
}
