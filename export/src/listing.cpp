#include "quorvane/export/listing.hpp"

#include <algorithm>
#include <tuple>

namespace quorvane {

std::optional<DatFileType> kind_of(std::string_view ns, std::uint32_t file_id) {
  return from_id_in_dat(file_id, ns == EOR_CELL_NAMESPACE);
}

namespace {
void sort_entries(std::vector<EntryInfo>& entries) {
  std::ranges::sort(entries, [](const EntryInfo& a, const EntryInfo& b) {
    return std::tie(a.ns, a.file_id) < std::tie(b.ns, b.file_id);
  });
}
}  // namespace

std::vector<EntryInfo> list_entries(const DatDatabase& database) {
  std::vector<EntryInfo> out;
  std::string ns(database.namespace_label());
  out.reserve(database.files.size());
  for (const auto& [id, entry] : database.files) {
    // An LRS entry's resource length is the one its block declares.
    std::uint64_t size = entry.size;
    if (entry.is_compressed()) {
      if (auto metadata = database.get_metadata_by_key({ns, id})) size = metadata->size;
    }
    out.push_back({ns, id, kind_of(ns, id), size, entry.size, entry.is_compressed() ? "lrs" : "-"});
  }
  sort_entries(out);
  return out;
}

Result<std::vector<EntryInfo>> list_entries(const QvaReader& archive) {
  auto entries = archive.entries();
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<EntryInfo> out;
  out.reserve(entries->size());
  // The spans, not the entries' own namespace fields, say where an entry belongs.
  for (const auto& span : archive.namespace_spans) {
    std::string ns(span.ns.as_str());
    for (std::uint32_t i = 0; i < span.entry_count; ++i) {
      const auto& entry = (*entries)[span.start_index + i];
      std::string flags;
      if (entry.is_compressed()) flags = "zstd";
      if (entry.is_pruned()) flags += flags.empty() ? "pruned" : ",pruned";
      // Outside the retail namespaces the id says nothing: the writer's type code does.
      auto kind = ns == EOR_PORTAL_NAMESPACE || ns == EOR_CELL_NAMESPACE
                      ? kind_of(ns, entry.file_id)
                      : std::optional(static_cast<DatFileType>(entry.type_id));
      const std::uint64_t stored = entry.is_compressed() ? entry.comp_size : entry.size;
      out.push_back({ns, entry.file_id, kind, entry.size, stored, flags.empty() ? "-" : flags});
    }
  }
  sort_entries(out);
  return out;
}

}  // namespace quorvane
