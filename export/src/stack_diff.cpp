#include "quorvane/export/stack_diff.hpp"

#include "json_pointer.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "quorvane/dat/file_type/surface.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/export/record_json.hpp"

namespace quorvane {

std::string_view to_string(EntryChange change) {
  switch (change) {
    case EntryChange::Added:
      return "added";
    case EntryChange::Removed:
      return "removed";
    case EntryChange::Changed:
      return "changed";
  }
  return "changed";
}

namespace {

std::string pointer_token(std::string_view key) {
  std::string out;
  append_pointer_token(out, key);
  return out;
}

/// A texture's pixel payload: compared as an image instead.
constexpr std::string_view TEXTURE_PIXELS = "/source_data";

/// The image a texture or surface converts to, through `ns` of `source`.
Result<Rgba8Image> image_of(const ResourceSource& source, std::string_view ns, DatFileType kind,
                            std::span<const std::uint8_t> bytes) {
  const FetchResource fetch = [&](std::uint32_t id) { return source.get_file_by_key(ResourceKey{ns, id}); };
  if (kind == DatFileType::Texture) {
    auto texture = Texture::unpack(bytes);
    if (!texture) return std::unexpected(std::move(texture.error()));
    return texture_to_rgba8(*texture, fetch);
  }
  auto surface = Surface::unpack(bytes);
  if (!surface) return std::unexpected(std::move(surface.error()));
  return surface_to_rgba8(*surface, fetch);
}

/// One key both stacks serve.
struct Common {
  std::size_t old_index, new_index;
};

/// Describes how a changed entry differs.
void describe_change(EntryDiff& diff, const Catalogue& a, std::span<const std::uint8_t> old_bytes,
                     const Catalogue& b, std::span<const std::uint8_t> new_bytes, std::size_t max_fields) {
  const auto* decoder = diff.kind ? decoder_for(*diff.kind, diff.id) : nullptr;
  const bool image = diff.kind == DatFileType::Texture || diff.kind == DatFileType::Surface;
  if (decoder) {
    auto before = decoder->decode(old_bytes);
    auto after = decoder->decode(new_bytes);
    if (before && after) {
      if (diff.kind == DatFileType::Texture) {
        before->erase(std::string(TEXTURE_PIXELS.substr(1)));
        after->erase(std::string(TEXTURE_PIXELS.substr(1)));
      }
      std::tie(diff.fields, diff.field_count) = diff_json(*before, *after, max_fields);
    }
    if (!before) diff.notes.push_back("old record: " + before.error().to_string());
    if (!after) diff.notes.push_back("new record: " + after.error().to_string());
  }
  if (image) {
    auto before = image_of(a.resolver(), diff.ns, *diff.kind, old_bytes);
    auto after = image_of(b.resolver(), diff.ns, *diff.kind, new_bytes);
    if (before && after) {
      ImageChange change{before->width, before->height, after->width, after->height, std::nullopt};
      if (before->width == after->width && before->height == after->height &&
          before->pixels.size() == after->pixels.size()) {
        std::uint64_t differing = 0;
        for (std::size_t p = 0; p + 4 <= before->pixels.size(); p += 4) {
          differing += std::memcmp(&before->pixels[p], &after->pixels[p], 4) != 0;
        }
        change.differing_pixels = differing;
      }
      diff.image = change;
    }
    if (!before) diff.notes.push_back("old image: " + before.error().to_string());
    if (!after) diff.notes.push_back("new image: " + after.error().to_string());
  }
}

}  // namespace

std::pair<std::vector<FieldChange>, std::uint64_t> diff_json(const Json& before, const Json& after,
                                                             std::size_t max_fields) {
  std::vector<FieldChange> changes;
  std::uint64_t count = 0;
  const auto report = [&](const std::string& path, const Json* old_value, const Json* new_value) {
    if (changes.size() < max_fields) {
      changes.push_back({path, old_value ? std::optional(*old_value) : std::nullopt,
                         new_value ? std::optional(*new_value) : std::nullopt});
    }
    ++count;
  };
  // Depth-first without recursion (records nest as deep as their trees), in
  // document order: children are pushed last first.
  struct Pending {
    std::string path;
    const Json* old_value;
    const Json* new_value;
  };
  std::vector<Pending> pending{{"", &before, &after}};
  while (!pending.empty()) {
    auto [path, x, y] = std::move(pending.back());
    pending.pop_back();
    if (!x || !y) {
      report(path, x, y);
      continue;
    }
    if (x->is_object() && y->is_object()) {
      std::vector<Pending> children;
      for (const auto& [key, value] : x->items()) {
        const auto it = y->find(key);
        children.push_back({path + "/" + pointer_token(key), &value, it == y->end() ? nullptr : &*it});
      }
      for (const auto& [key, value] : y->items()) {
        if (!x->contains(key)) children.push_back({path + "/" + pointer_token(key), nullptr, &value});
      }
      for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
    } else if (x->is_array() && y->is_array()) {
      const auto n = std::max(x->size(), y->size());
      for (std::size_t i = n; i-- > 0;) {
        pending.push_back(
            {path + "/" + std::to_string(i), i < x->size() ? &(*x)[i] : nullptr, i < y->size() ? &(*y)[i] : nullptr});
      }
    } else if (*x != *y) {
      report(path, x, y);
    }
  }
  return {std::move(changes), count};
}

Result<StackDiff> diff_stacks(const Catalogue& a, const EntryIndex& old_entries, const Catalogue& b,
                              const EntryIndex& new_entries, const DiffOptions& options) {
  const auto wanted = [&](const ListedEntry& entry) {
    if (options.kinds.empty()) return true;
    return entry.kind && std::ranges::find(options.kinds, *entry.kind) != options.kinds.end();
  };
  StackDiff out;
  // Rows by kind value, entries without a kind first.
  std::map<std::int64_t, KindSummary> kinds;
  const auto summary = [&](const ListedEntry& entry) -> KindSummary& {
    auto& row = kinds[entry.kind ? std::int64_t{value_of(*entry.kind)} : -1];
    row.kind = entry.kind;
    return row;
  };

  // Both indexes are sorted by namespace text and id: one merge pairs them.
  const auto old_count = old_entries.size(), new_count = new_entries.size();
  std::vector<Common> common;
  std::vector<EntryDiff> one_sided;
  std::size_t i = 0, j = 0;
  const auto key = [](const ListedEntry& e) { return std::pair{e.ns, e.file_id}; };
  while (i < old_count || j < new_count) {
    const auto old_entry = i < old_count ? old_entries.at(i) : ListedEntry{};
    const auto new_entry = j < new_count ? new_entries.at(j) : ListedEntry{};
    const bool take_old = j == new_count || (i < old_count && key(old_entry) < key(new_entry));
    const bool take_new = i == old_count || (j < new_count && key(new_entry) < key(old_entry));
    if (take_old) {
      ++i;
      if (!wanted(old_entry)) continue;
      ++summary(old_entry).removed;
      one_sided.push_back({std::string(old_entry.ns), old_entry.file_id, old_entry.kind, EntryChange::Removed,
                           old_entry.size, 0, {}, 0, {}, {}});
    } else if (take_new) {
      ++j;
      if (!wanted(new_entry)) continue;
      ++summary(new_entry).added;
      one_sided.push_back({std::string(new_entry.ns), new_entry.file_id, new_entry.kind, EntryChange::Added, 0,
                           new_entry.size, {}, 0, {}, {}});
    } else {
      if (wanted(old_entry) || wanted(new_entry)) common.push_back({i, j});
      ++i, ++j;
    }
  }

  // The keys both serve, compared on the worker threads.
  struct Worker {
    std::vector<EntryDiff> changed;
    std::vector<std::size_t> unchanged;  ///< positions in new_entries
    std::optional<DatError> error;
  };
  const unsigned threads = std::max(1u, options.threads ? options.threads : std::thread::hardware_concurrency());
  std::vector<Worker> workers(threads);
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> failed{false};
  std::mutex progress_lock;
  constexpr std::size_t CHUNK = 32;
  const auto read = [](const Catalogue& stack, const ListedEntry& e) {
    auto bytes = stack.resolver().get_file_by_key(ResourceKey{e.ns, e.file_id});
    if (!bytes) {
      const auto& path = stack.layers().empty() ? std::string("?") : stack.layers().front().path;
      return Result<std::vector<std::uint8_t>>(std::unexpected(
          DatError::other(fmt::format("{}: {}:0x{:08X}: {}", path, e.ns, e.file_id, bytes.error().to_string()))));
    }
    return bytes;
  };
  const auto cancelled = [&] { return options.cancel && options.cancel->load(std::memory_order_relaxed); };
  const auto work = [&](Worker& worker) {
    while (!failed.load(std::memory_order_relaxed) && !cancelled()) {
      const auto first = next.fetch_add(CHUNK);
      if (first >= common.size()) return;
      const auto last = std::min(common.size(), first + CHUNK);
      for (auto c = first; c < last; ++c) {
        const auto old_entry = old_entries.at(common[c].old_index);
        const auto new_entry = new_entries.at(common[c].new_index);
        auto old_bytes = read(a, old_entry);
        auto new_bytes = old_bytes ? read(b, new_entry) : old_bytes;
        if (!old_bytes || !new_bytes) {
          worker.error = old_bytes ? new_bytes.error() : old_bytes.error();
          failed = true;
          return;
        }
        if (*old_bytes == *new_bytes) {
          worker.unchanged.push_back(common[c].new_index);
          continue;
        }
        EntryDiff diff{std::string(old_entry.ns),
                       old_entry.file_id,
                       new_entry.kind,
                       EntryChange::Changed,
                       old_bytes->size(),
                       new_bytes->size(),
                       {},
                       0,
                       {},
                       {}};
        describe_change(diff, a, *old_bytes, b, *new_bytes, options.max_fields);
        worker.changed.push_back(std::move(diff));
      }
      const auto now = done.fetch_add(last - first) + (last - first);
      if (options.progress) {
        std::lock_guard lock(progress_lock);
        options.progress(now, common.size());
      }
    }
  };
  {
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, std::ref(workers[t]));
    work(workers[0]);
    for (auto& thread : pool) thread.join();
  }
  for (auto& worker : workers) {
    if (worker.error) return std::unexpected(std::move(*worker.error));
  }
  if (cancelled()) return std::unexpected(DatError::other("cancelled"));
  out.entries = std::move(one_sided);
  for (auto& worker : workers) {
    for (const auto e : worker.unchanged) ++summary(new_entries.at(e)).unchanged;
    for (auto& diff : worker.changed) {
      const auto e = new_entries.find(diff.ns, diff.id);
      ++summary(new_entries.at(*e)).changed;
      out.entries.push_back(std::move(diff));
    }
  }
  std::ranges::sort(out.entries, {}, [](const EntryDiff& d) {
    return std::pair<const std::string&, std::uint32_t>{d.ns, d.id};
  });
  for (auto& [value, row] : kinds) out.kinds.push_back(row);
  return out;
}

}  // namespace quorvane
