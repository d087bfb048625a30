#include "quorvane/dat/entry_index.hpp"

#include <algorithm>
#include <tuple>

#include "quorvane/dat/kinds.hpp"

namespace quorvane {

Result<EntryIndex> EntryIndex::build(const LayeredResourceResolver& stack) {
  const auto& layers = stack.sources();
  if (layers.size() > 0xFFFF) return std::unexpected(DatError::refused("too many layers to list"));
  EntryIndex index;
  // Rows are taken layer by layer with their namespace as a number; the
  // labels are few, so the last one found is checked first.
  std::size_t last_ns = 0;
  const auto ns_number = [&](std::string_view ns) -> Result<std::uint16_t> {
    if (last_ns < index.namespaces_.size() && index.namespaces_[last_ns] == ns) {
      return static_cast<std::uint16_t>(last_ns);
    }
    auto it = std::ranges::find(index.namespaces_, ns);
    if (it == index.namespaces_.end()) {
      if (index.namespaces_.size() > 0xFFFF) return std::unexpected(DatError::refused("too many namespaces to list"));
      it = index.namespaces_.insert(it, std::string(ns));
    }
    last_ns = static_cast<std::size_t>(it - index.namespaces_.begin());
    return static_cast<std::uint16_t>(last_ns);
  };
  // Room for every layer's rows at once: growing a vector of half a million
  // rows by doubling touches twice the memory and copies it along the way.
  // (A layer's count is its own claim: the room taken is bounded.)
  constexpr std::uint64_t MAX_RESERVED_ROWS = 1u << 24;
  std::uint64_t listed = 0;
  for (const auto& source : layers) {
    if (auto count = source->entry_count()) listed += *count;
  }
  index.rows_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(listed, MAX_RESERVED_ROWS)));
  for (std::size_t layer = 0; layer < layers.size(); ++layer) {
    std::optional<DatError> failed;
    auto listed = layers[layer]->for_each_entry([&](const SourceEntry& entry) {
      if (failed) return;
      auto ns = ns_number(entry.ns);
      if (!ns) {
        failed = std::move(ns.error());
        return;
      }
      index.rows_.push_back({.file_id = entry.file_id,
                             .size = entry.size,
                             .stored_size = entry.stored_size,
                             .kind = entry.kind ? value_of(*entry.kind) : 0,
                             .ns = *ns,
                             .layer = static_cast<std::uint16_t>(layer),
                             .flags = entry.flags.bits,
                             .has_kind = entry.kind.has_value()});
    });
    if (!listed) return std::unexpected(std::move(listed.error()));
    if (failed) return std::unexpected(std::move(*failed));
  }

  // Namespaces in name order, so that rows sort by name, then id.
  std::vector<std::uint16_t> order(index.namespaces_.size());
  for (std::size_t n = 0; n < order.size(); ++n) order[n] = static_cast<std::uint16_t>(n);
  std::ranges::sort(order, {}, [&](std::uint16_t n) { return index.namespaces_[n]; });
  std::vector<std::uint16_t> rank(order.size());
  for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = static_cast<std::uint16_t>(r);
  std::ranges::sort(index.namespaces_);
  for (auto& row : index.rows_) row.ns = rank[row.ns];

  // Copies of one key lie together in layer order; the resolver's rule
  // picks the one that stays.
  auto& rows = index.rows_;
  // A stack whose namespaces each come from one layer lists them in order
  // already (each layer walks its keys in id order).
  const auto row_key = [](const Row& r) { return std::tuple{r.ns, r.file_id, r.layer}; };
  if (!std::ranges::is_sorted(rows, {}, row_key)) std::ranges::sort(rows, {}, row_key);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (kept > 0 && rows[kept - 1].ns == rows[i].ns && rows[kept - 1].file_id == rows[i].file_id) {
      const bool chosen_pruned = (rows[kept - 1].flags & EntryFlags::PRUNED) != 0;
      const bool later_pruned = (rows[i].flags & EntryFlags::PRUNED) != 0;
      if (LayeredResourceResolver::replaces(chosen_pruned, later_pruned)) rows[kept - 1] = rows[i];
      continue;
    }
    rows[kept++] = rows[i];
  }
  rows.resize(kept);
  rows.shrink_to_fit();
  return index;
}

ListedEntry EntryIndex::at(std::size_t position) const {
  const auto& row = rows_[position];
  ListedEntry entry;
  entry.ns = namespaces_[row.ns];
  entry.file_id = row.file_id;
  if (row.has_kind) entry.kind = static_cast<DatFileType>(row.kind);
  entry.size = row.size;
  entry.stored_size = row.stored_size;
  entry.flags = EntryFlags{row.flags};
  entry.layer = row.layer;
  return entry;
}

EntryIndex::Range EntryIndex::range(std::string_view ns, std::uint32_t low, std::uint32_t high) const {
  const auto it = std::ranges::lower_bound(namespaces_, ns);
  if (it == namespaces_.end() || *it != ns || low > high) return {};
  const auto n = static_cast<std::uint16_t>(it - namespaces_.begin());
  const auto key = [](const Row& r) { return std::pair{r.ns, r.file_id}; };
  const auto first = std::ranges::lower_bound(rows_, std::pair{n, low}, {}, key);
  const auto last = std::ranges::upper_bound(rows_, std::pair{n, high}, {}, key);
  return {static_cast<std::size_t>(first - rows_.begin()), static_cast<std::size_t>(last - rows_.begin())};
}

std::optional<std::size_t> EntryIndex::find(std::string_view ns, std::uint32_t file_id) const {
  const auto found = range(ns, file_id, file_id);
  if (found.first == found.last) return std::nullopt;
  return found.first;
}

std::vector<EntryIndex::NamespaceCount> EntryIndex::counts() const {
  std::vector<NamespaceCount> out(namespaces_.size());
  for (std::size_t n = 0; n < out.size(); ++n) out[n].name = namespaces_[n];
  // Rows come by namespace; within one, kinds are counted in a small sorted list.
  for (const auto& row : rows_) {
    auto& ns = out[row.ns];
    ++ns.entries;
    const std::optional<DatFileType> kind =
        row.has_kind ? std::optional(static_cast<DatFileType>(row.kind)) : std::nullopt;
    const auto by_value = [](const KindCount& k) { return k.kind ? std::int64_t{value_of(*k.kind)} : -1; };
    const auto value = kind ? std::int64_t{value_of(*kind)} : -1;
    auto it = std::ranges::lower_bound(ns.kinds, value, {}, by_value);
    if (it == ns.kinds.end() || by_value(*it) != value) it = ns.kinds.insert(it, KindCount{kind, 0});
    ++it->entries;
  }
  return out;
}

std::vector<std::uint64_t> EntryIndex::entries_per_layer(std::size_t layers) const {
  std::vector<std::uint64_t> out(layers);
  for (const auto& row : rows_) {
    if (row.layer < layers) ++out[row.layer];
  }
  return out;
}


Result<void> LayeredResourceResolver::for_each_entry(const EntryVisitor& visit) const {
  auto index = EntryIndex::build(*this);
  if (!index) return std::unexpected(std::move(index.error()));
  for (std::size_t i = 0; i < index->size(); ++i) visit(index->at(i));
  return {};
}

}  // namespace quorvane
