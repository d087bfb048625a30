// What the two providers hold, listed entry by entry as listings show it:
// a retail database's directory and an archive's index.

#include <algorithm>

#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/catalogue.hpp"
#include "quorvane/dat/dat_database.hpp"

namespace quorvane {

// ---- Retail database ------------------------------------------------------------

std::vector<std::string> DatDatabase::namespaces() const {
  if (namespace_.empty() || files.empty()) return {};
  return {namespace_};
}

Result<std::uint64_t> DatDatabase::entry_count() const { return namespace_.empty() ? 0 : files.size(); }

Result<void> DatDatabase::for_each_entry(const EntryVisitor& visit) const {
  // A database answering to no namespace serves nothing.
  if (namespace_.empty()) return {};
  // The directory is held in id order. An LRS entry's resource length is
  // the one its block declares: those are read for the compressed entries
  // alone, in one pass.
  const auto entries = files.entries();
  std::vector<DatFileEntry> compressed;
  for (const auto& entry : entries) {
    if (entry.is_compressed()) compressed.push_back(entry);
  }
  const auto declared = resource_sizes(compressed);
  auto next_declared = declared.begin();

  const std::string_view ns = namespace_;
  for (const auto& entry : entries) {
    const std::uint32_t size = entry.is_compressed() ? *next_declared++ : entry.size;
    const EntryFlags flags{entry.is_compressed() ? EntryFlags::LRS : std::uint8_t{0}};
    visit({ns, entry.id, kind_of(ns, entry.id), size, entry.size, flags});
  }
  return {};
}

// ---- Archive --------------------------------------------------------------------

std::vector<std::string> QvaReader::namespaces() const {
  std::vector<std::string> out;
  for (const auto& span : namespace_spans_) out.emplace_back(span.ns.as_str());
  return out;
}

Result<void> QvaReader::for_each_entry(const EntryVisitor& visit) const {
  // The index is read a piece at a time, twice: once to check it can be read
  // and in which spans it is out of id order, then to list it.
  constexpr std::uint32_t SLOTS_PER_PIECE = 4096;
  const auto for_each_piece = [&](const QvaNamespaceSpan& span, const auto& use) -> Result<void> {
    for (std::uint32_t first = 0; first < span.entry_count; first += SLOTS_PER_PIECE) {
      auto piece = entries(span.start_index + first, std::min(SLOTS_PER_PIECE, span.entry_count - first));
      if (!piece) return std::unexpected(std::move(piece.error()));
      use(*piece);
    }
    return {};
  };
  std::vector<bool> in_order;
  for (const auto& span : namespace_spans_) {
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
  for (std::size_t s = 0; s < namespace_spans_.size(); ++s) {
    const auto& span = namespace_spans_[s];
    const std::string_view ns = span.ns.as_str();
    // Outside the retail namespaces the id says nothing: the writer's type code does.
    const bool retail = ns == EOR_PORTAL_NAMESPACE || ns == EOR_CELL_NAMESPACE;
    const auto list = [&](const std::vector<QvaEntry>& listed) {
      for (const auto& entry : listed) {
        const auto kind = retail ? kind_of(ns, entry.file_id) : std::optional(static_cast<DatFileType>(entry.type_id));
        EntryFlags flags;
        if (entry.is_compressed()) flags.bits |= EntryFlags::ZSTD;
        if (entry.is_pruned()) flags.bits |= EntryFlags::PRUNED;
        const std::uint32_t stored = entry.is_compressed() ? entry.comp_size : entry.size;
        visit({ns, entry.file_id, kind, entry.size, stored, flags});
      }
    };
    if (in_order[s]) {
      QV_CHECK(for_each_piece(span, list));
    } else {
      auto listed = entries(span.start_index, span.entry_count);
      if (!listed) return std::unexpected(std::move(listed.error()));
      std::ranges::sort(*listed, {}, &QvaEntry::file_id);
      list(*listed);
    }
  }
  return {};
}

}  // namespace quorvane
