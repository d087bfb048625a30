/*
 * Merges the entries of a stack's files into one listing sorted by namespace and id. list walks
 * each file's entries and interns namespace and flag texts into small tables. It then renumbers
 * namespaces into sorted order, sorts the entries and keeps one per key. namespace_index and find
 * binary-search those sorted tables, so they rely on list having built them.
 */
#include "quorvane/export/stacked_sources.hpp"

#include <algorithm>
#include <numeric>
#include <tuple>

#include "quorvane/export/listing.hpp"

namespace quorvane {

namespace {

/// The index of `text` in `texts`, added when new; none past `limit` texts.
std::optional<std::uint16_t> index_of(std::vector<std::string>& texts, std::string_view text, std::size_t limit) {
  // Linear search: the tables stay small, up to 65536 namespaces or 256 flag texts.
  auto it = std::ranges::find(texts, text);
  if (it == texts.end()) {
    // Limits keep indices within the uint16 namespace and uint8 flags fields of StackEntry.
    if (texts.size() >= limit) return std::nullopt;
    it = texts.insert(texts.end(), std::string(text));
  }
  return static_cast<std::uint16_t>(it - texts.begin());
}

}  // namespace

Result<StackListing> StackListing::list(const StackedSources& sources) {
  StackListing out;
  // Each entry stores its file as a uint16, so at most 65536 files fit.
  if (sources.files.size() > 0x10000) return std::unexpected(DatError::other("too many files in one stack"));
  bool overflow = false;
  for (std::size_t f = 0; f < sources.files.size(); ++f) {
    // The callback cannot return an error, so it sets overflow and skips the row; the check after
    // each file reports it.
    const auto add = [&](const EntryRow& row) {
      const auto ns = index_of(out.namespaces_, row.ns, 0x10000);
      const auto flags = index_of(out.flag_texts_, row.flags, 0x100);
      if (!ns || !flags) {
        overflow = true;
        return;
      }
      out.entries_.push_back({.id = row.file_id,
                              .kind = row.kind ? value_of(*row.kind) : 0,
                              .size = row.size,
                              .stored_size = row.stored_size,
                              .ns = *ns,
                              .file = static_cast<std::uint16_t>(f),
                              .flags = static_cast<std::uint8_t>(*flags)});
    };
    const auto& file = sources.files[f];
    if (file.qva) {
      auto listed = for_each_entry(*file.qva, add);
      if (!listed) return std::unexpected(std::move(listed.error()));
    } else if (file.dat) {
      for_each_entry(*file.dat, add);
    }
    if (overflow) return std::unexpected(DatError::other("too many namespaces or flag combinations in one stack"));
  }
  // Namespaces in byte-wise order, then entries by namespace and id; a
  // stable sort keeps the files' order among equal keys. The resolver
  // serves the first full copy, else the first pruned one: a pruned entry
  // is moved behind the full ones of its key before the first is kept.
  std::vector<std::uint16_t> order(out.namespaces_.size());
  std::iota(order.begin(), order.end(), std::uint16_t{0});
  // order lists the namespace indices by text, and rank inverts it. Namespaces ["b","a"] give
  // order [1,0] and rank [1,0], so entries in "b" move from 0 to 1.
  std::ranges::sort(order, {}, [&](std::uint16_t n) { return out.namespaces_[n]; });
  std::vector<std::uint16_t> rank(order.size());
  for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = static_cast<std::uint16_t>(r);
  // Sorted the same way as order, so each new index rank[n] names the same text as before.
  std::ranges::sort(out.namespaces_);
  for (auto& entry : out.entries_) entry.ns = rank[entry.ns];
  const auto key = [](const StackEntry& e) { return std::pair{e.ns, e.id}; };
  std::vector<bool> pruned(out.flag_texts_.size());
  // A flag text that contains "pruned" marks a pruned copy.
  for (std::size_t f = 0; f < pruned.size(); ++f) pruned[f] = out.flag_texts_[f].find("pruned") != std::string::npos;
  // false sorts before true, so within one key the full copies come ahead of pruned ones.
  std::ranges::stable_sort(out.entries_, {}, [&](const StackEntry& e) { return std::tuple{e.ns, e.id, pruned[e.flags]}; });
  // unique keeps the first entry of each run of equal keys and drops the rest.
  const auto duplicates = std::ranges::unique(out.entries_, {}, key);
  out.entries_.erase(duplicates.begin(), duplicates.end());
  out.entries_.shrink_to_fit();
  return out;
}

std::optional<std::uint16_t> StackListing::namespace_index(std::string_view ns) const {
  // Valid only because list sorted namespaces_.
  const auto it = std::ranges::lower_bound(namespaces_, ns);
  if (it == namespaces_.end() || *it != ns) return std::nullopt;
  return static_cast<std::uint16_t>(it - namespaces_.begin());
}

std::optional<std::size_t> StackListing::find(std::string_view ns, std::uint32_t id) const {
  const auto n = namespace_index(ns);
  if (!n) return std::nullopt;
  const auto key = [](const StackEntry& e) { return std::pair{e.ns, e.id}; };
  // Entries are sorted by (ns, id, pruned), so (ns, id) alone is also in order.
  const auto it = std::ranges::lower_bound(entries_, std::pair{*n, id}, {}, key);
  if (it == entries_.end() || it->ns != *n || it->id != id) return std::nullopt;
  return static_cast<std::size_t>(it - entries_.begin());
}

}  // namespace quorvane
