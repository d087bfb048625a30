// QvaReader over arbitrary archive bytes: open, list the entries, read
// every one, and look each up again by namespace and id.
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "quorvane/dat/archive.hpp"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reader = QvaReader::from_bytes(std::vector<std::uint8_t>(data, data + size));
  if (!reader) return 0;
  auto entries = reader->entries();
  if (!entries) return 0;
  for (const QvaEntry& entry : *entries) {
    auto bytes = reader->read_entry_data(entry);
    // A compressed entry decompresses to exactly `size` bytes; a stored one
    // is its `comp_size` stored bytes as they are.
    if (bytes) {
      fuzz::require(bytes->size() == (entry.is_compressed() ? entry.size : entry.comp_size), "entry length");
    }
    const std::string ns(entry.namespace_str());
    (void)reader->get_file_in_namespace(ns, entry.file_id);
    (void)reader->get_metadata_by_key(ResourceKey{ns, entry.file_id});
  }
  for (const auto& span : reader->namespace_spans()) (void)reader->has_namespace(span.ns.as_str());
  return 0;
}
