#include "quorvane/export/listing.hpp"

#include <algorithm>

namespace quorvane {

std::optional<DatFileType> kind_of(std::string_view ns, std::uint32_t file_id) {
  return from_id_in_dat(file_id, ns == EOR_CELL_NAMESPACE);
}

namespace {

constexpr std::string_view NO_FLAGS = "-";

std::string_view archive_flags(const QvaEntry& entry) {
  if (entry.is_compressed()) return entry.is_pruned() ? "zstd,pruned" : "zstd";
  return entry.is_pruned() ? "pruned" : NO_FLAGS;
}

}  // namespace

void for_each_entry(const DatDatabase& database, const EntryVisitor& visit) {
  // The directory is held by id in no order: a copy of its entries is
  // sorted, unless the walk happened to meet them in order already.
  std::vector<DatFileEntry> entries;
  entries.reserve(database.files.size());
  for (const auto& [id, entry] : database.files) entries.push_back(entry);
  const auto by_id = [](const DatFileEntry& a, const DatFileEntry& b) { return a.id < b.id; };
  if (!std::ranges::is_sorted(entries, by_id)) std::ranges::sort(entries, by_id);

  // An LRS entry's resource length is the one its block declares.
  const auto sizes = database.resource_sizes(entries);
  const std::string_view ns = database.namespace_label();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    visit({ns, entry.id, kind_of(ns, entry.id), sizes[i], entry.size, entry.is_compressed() ? "lrs" : NO_FLAGS});
  }
}

Result<void> for_each_entry(const QvaReader& archive, const EntryVisitor& visit) {
  // The index is read a piece at a time, twice: once to check it can be read
  // and in which spans it is out of id order, then to list it.
  constexpr std::uint32_t SLOTS_PER_PIECE = 4096;
  const auto for_each_piece = [&](const QvaNamespaceSpan& span, const auto& use) -> Result<void> {
    for (std::uint32_t first = 0; first < span.entry_count; first += SLOTS_PER_PIECE) {
      auto piece = archive.entries(span.start_index + first, std::min(SLOTS_PER_PIECE, span.entry_count - first));
      if (!piece) return std::unexpected(std::move(piece.error()));
      use(*piece);
    }
    return {};
  };
  std::vector<bool> in_order;
  for (const auto& span : archive.namespace_spans) {
    bool ordered = true;
    std::optional<std::uint32_t> last;
    QV_CHECK(for_each_piece(span, [&](const std::vector<QvaEntry>& piece) {
      for (const auto& entry : piece) {
        ordered = ordered && (!last || *last <= entry.file_id);
        last = entry.file_id;
      }
    }));
    in_order.push_back(ordered);
  }

  // The spans, not the entries' own namespace fields, say where an entry
  // belongs. They come in namespace order; a sound index is in id order
  // within each, a damaged one is sorted here, a span at a time.
  for (std::size_t s = 0; s < archive.namespace_spans.size(); ++s) {
    const auto& span = archive.namespace_spans[s];
    const std::string_view ns = span.ns.as_str();
    // Outside the retail namespaces the id says nothing: the writer's type code does.
    const bool retail = ns == EOR_PORTAL_NAMESPACE || ns == EOR_CELL_NAMESPACE;
    const auto list = [&](const std::vector<QvaEntry>& entries) {
      for (const auto& entry : entries) {
        const auto kind = retail ? kind_of(ns, entry.file_id) : std::optional(static_cast<DatFileType>(entry.type_id));
        const std::uint64_t stored = entry.is_compressed() ? entry.comp_size : entry.size;
        visit({ns, entry.file_id, kind, entry.size, stored, archive_flags(entry)});
      }
    };
    if (in_order[s]) {
      QV_CHECK(for_each_piece(span, list));
    } else {
      auto entries = archive.entries(span.start_index, span.entry_count);
      if (!entries) return std::unexpected(std::move(entries.error()));
      std::ranges::sort(*entries, {}, &QvaEntry::file_id);
      list(*entries);
    }
  }
  return {};
}

namespace {

EntryInfo owned(const EntryRow& row) {
  return {std::string(row.ns), row.file_id, row.kind, row.size, row.stored_size, std::string(row.flags)};
}

}  // namespace

std::vector<EntryInfo> list_entries(const DatDatabase& database) {
  std::vector<EntryInfo> out;
  out.reserve(database.files.size());
  for_each_entry(database, [&](const EntryRow& row) { out.push_back(owned(row)); });
  return out;
}

Result<std::vector<EntryInfo>> list_entries(const QvaReader& archive) {
  std::vector<EntryInfo> out;
  out.reserve(archive.header.entry_count);  // the index was validated to lie inside the source
  QV_CHECK(for_each_entry(archive, [&](const EntryRow& row) { out.push_back(owned(row)); }));
  return out;
}

}  // namespace quorvane
