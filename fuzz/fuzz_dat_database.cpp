// DatDatabase over arbitrary file bytes: open, then read every entry the
// directory lists, by id and through the ResourceSource interface.
#include <vector>

#include "fuzz_input.hpp"
#include "quorvane/dat/dat_database.hpp"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto db = DatDatabase::from_bytes(std::vector<std::uint8_t>(data, data + size));
  if (!db) return 0;
  for (const auto& entry : db->files) {
    auto file = db->get_file(entry.id);
    if (file && !entry.is_compressed()) fuzz::require(file->size() == entry.size, "stored entry length");
    const ResourceKey key{db->namespace_label(), entry.id};
    (void)db->get_metadata_by_key(key);
  }
  return 0;
}
