#include "quorvane/export/stack_diff.hpp"

#include "json.hpp"
#include "json_pointer.hpp"
#include "stack_keys.hpp"
#include "stored_entries.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "quorvane/dat/file_type/surface.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/dat/lrs.hpp"
#include "quorvane/export/record_json.hpp"
#include "quorvane/parallel/worker_pool.hpp"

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

/// A decoded record as the run of values it writes, flat: two versions of
/// a record are compared in one pass over their runs, without building
/// their JSON (most of the cost of describing a changed mesh or cell).
class FlatRecord final : public ValueWriter {
 public:
  enum class Type : std::uint8_t { Null, Boolean, Integer, Unsigned, Real, Text, Bytes, Object, Array, End, Key };
  struct Event {
    Type type = Type::Null;
    union {
      bool boolean;
      std::int64_t integer;
      std::uint64_t unsigned_integer;
      double real;
    } value{};
    std::size_t offset = 0, size = 0;  ///< a text's, a byte payload's or a key's place in `chars`
  };

  std::vector<Event> events;
  std::string chars;

  std::string_view chars_of(const Event& event) const {
    return std::string_view(chars).substr(event.offset, event.size);
  }
  /// A scalar as its JSON value, as the JSON form of the record holds it.
  Json json_of(const Event& event) const {
    switch (event.type) {
      case Type::Boolean:
        return event.value.boolean;
      case Type::Integer:
        return event.value.integer;
      case Type::Unsigned:
        return event.value.unsigned_integer;
      case Type::Real:
        return event.value.real;
      case Type::Text:
        return std::string(chars_of(event));
      case Type::Bytes: {
        const auto bytes = chars_of(event);
        return hex_string({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
      }
      default:
        return nullptr;
    }
  }

  void null() override { events.push_back({Type::Null}); }
  void boolean(bool value) override { push(Type::Boolean).value.boolean = value; }
  void integer(std::int64_t value) override { push(Type::Integer).value.integer = value; }
  void unsigned_integer(std::uint64_t value) override { push(Type::Unsigned).value.unsigned_integer = value; }
  void real(double value) override { push(Type::Real).value.real = value; }
  void text(std::string_view value) override { push_chars(Type::Text, value); }
  void bytes(std::span<const std::uint8_t> value) override {
    push_chars(Type::Bytes, {reinterpret_cast<const char*>(value.data()), value.size()});
  }
  void begin_object() override { push(Type::Object); }
  void member(std::string_view field_name) override { push_chars(Type::Key, field_name); }
  void key(std::string_view text) override { push_chars(Type::Key, text); }
  void begin_array() override { push(Type::Array); }
  void end() override { push(Type::End); }

 private:
  Event& push(Type type) { return events.emplace_back(Event{type}); }
  void push_chars(Type type, std::string_view text) {
    events.push_back({type, {}, chars.size(), text.size()});
    chars.append(text);
  }
};

/// What diff_json gives for the JSON of two records, from their flat runs,
/// when both have the same shape: the same members in the same order,
/// arrays of the same lengths, values of the same types. None otherwise
/// (the JSON is then compared). A member of the outermost object named
/// `left_out` is not compared.
std::optional<std::pair<std::vector<FieldChange>, std::uint64_t>> diff_flat(const FlatRecord& x, const FlatRecord& y,
                                                                           std::size_t max_fields,
                                                                           std::string_view left_out) {
  using Type = FlatRecord::Type;
  std::vector<FieldChange> changes;
  std::uint64_t count = 0;
  struct Frame {
    bool array = false;
    std::size_t index = 0;  ///< an array's values so far
    std::string_view key;   ///< an object's current member
  };
  std::vector<Frame> frames;
  const auto path = [&] {
    std::string out;
    for (const auto& frame : frames) {
      out += '/';
      if (frame.array)
        out += std::to_string(frame.index);
      else
        append_pointer_token(out, frame.key);
    }
    return out;
  };
  // The position just past the value starting at `at`.
  const auto past_value = [](const FlatRecord& record, std::size_t at) {
    std::size_t depth = 0;
    do {
      if (at >= record.events.size()) return at;
      const auto type = record.events[at++].type;
      if (type == Type::Object || type == Type::Array) ++depth;
      if (type == Type::End) --depth;
    } while (depth != 0);
    return at;
  };
  // A value of the innermost frame is complete.
  const auto value_done = [&] {
    if (!frames.empty() && frames.back().array) ++frames.back().index;
  };
  std::size_t i = 0, j = 0;
  while (i < x.events.size() && j < y.events.size()) {
    const auto& a = x.events[i++];
    const auto& b = y.events[j++];
    if (a.type != b.type) return std::nullopt;
    switch (a.type) {
      case Type::Object:
      case Type::Array:
        frames.push_back({a.type == Type::Array, 0, {}});
        break;
      case Type::End:
        if (frames.empty()) return std::nullopt;
        frames.pop_back();
        value_done();
        break;
      case Type::Key:
        if (frames.empty() || x.chars_of(a) != y.chars_of(b)) return std::nullopt;
        frames.back().key = x.chars_of(a);
        if (frames.size() == 1 && !left_out.empty() && frames.back().key == left_out) {
          i = past_value(x, i);
          j = past_value(y, j);
        }
        break;
      default: {
        bool same = true;
        switch (a.type) {
          case Type::Boolean:
            same = a.value.boolean == b.value.boolean;
            break;
          case Type::Integer:
            same = a.value.integer == b.value.integer;
            break;
          case Type::Unsigned:
            same = a.value.unsigned_integer == b.value.unsigned_integer;
            break;
          case Type::Real:
            same = a.value.real == b.value.real;
            break;
          case Type::Text:
          case Type::Bytes:
            same = x.chars_of(a) == y.chars_of(b);
            break;
          default:
            break;
        }
        if (!same) {
          if (changes.size() < max_fields) changes.push_back({path(), x.json_of(a), y.json_of(b)});
          ++count;
        }
        value_done();
      }
    }
  }
  if (i != x.events.size() || j != y.events.size() || !frames.empty()) return std::nullopt;
  return std::pair{std::move(changes), count};
}

/// Describes how a changed entry differs.
void describe_change(EntryDiff& diff, const Catalogue& a, std::span<const std::uint8_t> old_bytes,
                     const Catalogue& b, std::span<const std::uint8_t> new_bytes, std::size_t max_fields) {
  const auto* decoder = diff.kind ? decoder_for(*diff.kind, diff.id) : nullptr;
  const bool image = diff.kind == DatFileType::Texture || diff.kind == DatFileType::Surface;
  if (decoder) {
    auto before = decoder->unpack(old_bytes);
    auto after = decoder->unpack(new_bytes);
    if (before && after) {
      const auto left_out = diff.kind == DatFileType::Texture ? TEXTURE_PIXELS.substr(1) : std::string_view();
      FlatRecord x, y;
      (*before)->write(x);
      (*after)->write(y);
      if (auto flat = diff_flat(x, y, max_fields, left_out)) {
        std::tie(diff.fields, diff.field_count) = std::move(*flat);
      } else {
        auto old_json = record_to_json(**before), new_json = record_to_json(**after);
        if (!left_out.empty()) {
          old_json.erase(std::string(left_out));
          new_json.erase(std::string(left_out));
        }
        std::tie(diff.fields, diff.field_count) = diff_json(old_json, new_json, max_fields);
      }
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
      // Two versions of a record hold their members in the same order, so
      // each key is looked for where the other side has it first (finding
      // a key in an object is a linear search: maps of thousands of
      // members would take quadratic time).
      std::vector<Pending> children;
      auto y_next = y->begin();
      bool aligned = true;  // x's keys so far are y's first keys, in order
      for (auto it = x->begin(); it != x->end(); ++it) {
        const Json* other = nullptr;
        if (aligned && y_next != y->end() && y_next.key() == it.key()) {
          other = &*y_next++;
        } else {
          aligned = false;
          const auto found = y->find(it.key());
          if (found != y->end()) other = &*found;
        }
        children.push_back({path + "/" + pointer_token(it.key()), &*it, other});
      }
      for (auto it = aligned ? y_next : y->begin(); it != y->end(); ++it) {
        if (aligned || !x->contains(it.key()))
          children.push_back({path + "/" + pointer_token(it.key()), nullptr, &*it});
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

Result<std::optional<EntryDiff>> diff_entry(const Catalogue& a, const Catalogue& b, std::string_view ns,
                                            std::uint32_t id, std::size_t max_fields) {
  const ResourceKey key{ns, id};
  const auto failure = [&](const Catalogue& stack, const DatError& error) {
    const auto& path = stack.layers().empty() ? std::string("?") : stack.layers().front().path;
    return error.in_context(fmt::format("{}: {}:0x{:08X}: {}", path, ns, id, error.to_string()));
  };
  auto old_bytes = a.resolver().get_file_by_key(key);
  if (!old_bytes) return std::unexpected(failure(a, old_bytes.error()));
  auto new_bytes = b.resolver().get_file_by_key(key);
  if (!new_bytes) return std::unexpected(failure(b, new_bytes.error()));
  if (*old_bytes == *new_bytes) return std::nullopt;
  EntryDiff diff{std::string(ns), id, kind_of(ns, id), EntryChange::Changed, old_bytes->size(), new_bytes->size(),
                 {}, 0, {}, {}};
  describe_change(diff, a, *old_bytes, b, *new_bytes, max_fields);
  return diff;
}

namespace {

/// diff_stacks over the keys of both stacks.
Result<StackDiff> diff_keys(const Catalogue& a, const StackKeys& old_keys, const Catalogue& b,
                            const StackKeys& new_keys, const DiffOptions& options) {
  const auto wanted = [&](const ListedEntry& entry) {
    if (options.kinds.empty()) return true;
    return entry.kind && std::ranges::find(options.kinds, *entry.kind) != options.kinds.end();
  };
  StackDiff out;
  // Rows by kind value, entries without a kind first.
  std::map<std::int64_t, KindSummary> kinds;
  const auto kind_key = [](std::optional<DatFileType> kind) { return kind ? std::int64_t{value_of(*kind)} : -1; };
  const auto summary = [&](std::optional<DatFileType> kind) -> KindSummary& {
    auto& row = kinds[kind_key(kind)];
    row.kind = kind;
    return row;
  };

  // Both stacks' keys are sorted by namespace text and id: one merge pairs them.
  const auto old_count = old_keys.size(), new_count = new_keys.size();
  std::vector<Common> common;
  // The keys both serve are compared in runs of neighbours, a run's stored
  // bytes read together from each stack: runs of about a megabyte (of
  // either stack's bytes) keep the reads large and the memory small.
  constexpr std::uint64_t RUN_BYTES = 1 << 20;
  constexpr std::size_t RUN_KEYS = 1024;
  std::vector<std::size_t> run_starts{0};
  std::uint64_t run_bytes = 0;
  std::vector<EntryDiff> one_sided;
  // Keys only one side serves, by position on that side, with their places
  // in `one_sided`: their lengths are asked for together at the end.
  std::vector<std::size_t> removed_keys, removed_diffs, added_keys, added_diffs;
  std::size_t i = 0, j = 0;
  const auto key = [](const ListedEntry& e) { return std::pair{e.ns, e.file_id}; };
  while (i < old_count || j < new_count) {
    const auto old_entry = i < old_count ? old_keys.at(i) : ListedEntry{};
    const auto new_entry = j < new_count ? new_keys.at(j) : ListedEntry{};
    const bool take_old = j == new_count || (i < old_count && key(old_entry) < key(new_entry));
    const bool take_new = i == old_count || (j < new_count && key(new_entry) < key(old_entry));
    if (take_old) {
      ++i;
      if (!wanted(old_entry)) continue;
      ++summary(old_entry.kind).removed;
      removed_keys.push_back(i - 1), removed_diffs.push_back(one_sided.size());
      one_sided.push_back({std::string(old_entry.ns), old_entry.file_id, old_entry.kind, EntryChange::Removed, 0, 0,
                           {}, 0, {}, {}});
    } else if (take_new) {
      ++j;
      if (!wanted(new_entry)) continue;
      ++summary(new_entry.kind).added;
      added_keys.push_back(j - 1), added_diffs.push_back(one_sided.size());
      one_sided.push_back({std::string(new_entry.ns), new_entry.file_id, new_entry.kind, EntryChange::Added, 0, 0,
                           {}, 0, {}, {}});
    } else {
      if (wanted(old_entry) || wanted(new_entry)) {
        if (run_bytes >= RUN_BYTES || common.size() - run_starts.back() >= RUN_KEYS) {
          run_starts.push_back(common.size());
          run_bytes = 0;
        }
        common.push_back({i, j});
        run_bytes += std::max(old_entry.stored_size, new_entry.stored_size);
      }
      ++i, ++j;
    }
  }
  const auto removed_sizes = old_keys.resource_sizes(removed_keys);
  for (std::size_t r = 0; r < removed_diffs.size(); ++r) one_sided[removed_diffs[r]].old_size = removed_sizes[r];
  const auto added_sizes = new_keys.resource_sizes(added_keys);
  for (std::size_t r = 0; r < added_diffs.size(); ++r) one_sided[added_diffs[r]].new_size = added_sizes[r];

  // The keys both serve, compared on the worker threads.
  struct Worker {
    std::vector<EntryDiff> changed;
    std::map<std::int64_t, std::uint64_t> unchanged;  ///< entries by kind value, as `kinds` keys them
    Damage damaged;
    // Room kept from one run to the next.
    std::vector<ListedEntry> old_run, new_run;
    StoredBatch old_batch, new_batch;
  };
  const WorkerPool pool(options.threads);
  std::vector<Worker> workers(pool.threads());
  std::atomic<std::uint64_t> done{0};
  std::mutex progress_lock;
  // A key either side cannot read is damage, told by the file serving it.
  const auto damage = [](const Catalogue& stack, const ListedEntry& e, DatError error) {
    const auto& path = e.layer < stack.layers().size() ? stack.layers()[e.layer].path : std::string("?");
    return DamagedEntry{path, std::string(e.ns), e.file_id, std::move(error)};
  };
  const auto cancelled = [&] { return options.cancel && options.cancel->load(std::memory_order_relaxed); };
  const StoredReader old_reader(a), new_reader(b);
  const auto work = [&](unsigned w, std::size_t run) {
    if (cancelled()) return;
    auto& worker = workers[w];
    auto& old_run = worker.old_run;
    auto& new_run = worker.new_run;
    auto& old_batch = worker.old_batch;
    auto& new_batch = worker.new_batch;
    const auto first = run_starts[run];
    const auto last = run + 1 < run_starts.size() ? run_starts[run + 1] : common.size();
    old_run.clear(), new_run.clear();
    for (auto c = first; c < last; ++c) {
      old_run.push_back(old_keys.at(common[c].old_index));
      new_run.push_back(new_keys.at(common[c].new_index));
    }
    old_reader.read(old_run, old_batch);
    new_reader.read(new_run, new_batch);
    for (std::size_t k = 0; k < old_run.size(); ++k) {
      const auto& old_entry = old_run[k];
      const auto& new_entry = new_run[k];
      const auto& old_stored = old_batch.entries[k];
      const auto& new_stored = new_batch.entries[k];
      if (!old_stored || !new_stored) {
        worker.damaged.add(old_stored ? damage(b, new_entry, new_stored.error())
                                      : damage(a, old_entry, old_stored.error()));
        continue;
      }
      // The same stored bytes stored the same way are the same resource:
      // the lengths first, then the bytes where they lie.
      if (old_stored->compression == new_stored->compression && old_stored->size == new_stored->size &&
          same_bytes(old_batch.pieces(*old_stored), new_batch.pieces(*new_stored))) {
        ++worker.unchanged[kind_key(new_entry.kind)];
        continue;
      }
      auto old_bytes = old_batch.resource(*old_stored);
      auto new_bytes = old_bytes ? new_batch.resource(*new_stored) : old_bytes;
      if (!old_bytes || !new_bytes) {
        worker.damaged.add(old_bytes ? damage(b, new_entry, new_bytes.error())
                                     : damage(a, old_entry, old_bytes.error()));
        continue;
      }
      if (*old_bytes == *new_bytes) {
        ++worker.unchanged[kind_key(new_entry.kind)];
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
      if (options.describe) describe_change(diff, a, *old_bytes, b, *new_bytes, options.max_fields);
      worker.changed.push_back(std::move(diff));
    }
    const auto now = done.fetch_add(last - first) + (last - first);
    if (options.progress) {
      std::lock_guard lock(progress_lock);
      options.progress(now, common.size());
    }
  };
  pool.for_each(run_starts.size(), work);
  for (auto& worker : workers) out.damaged.merge(std::move(worker.damaged));
  if (cancelled()) return std::unexpected(DatError::refused("cancelled"));
  out.entries = std::move(one_sided);
  for (auto& worker : workers) {
    for (const auto& [key, count] : worker.unchanged) {
      auto& row = kinds[key];
      if (key >= 0) row.kind = static_cast<DatFileType>(key);
      row.unchanged += count;
    }
    for (auto& diff : worker.changed) {
      ++summary(diff.kind).changed;
      out.entries.push_back(std::move(diff));
    }
  }
  std::ranges::sort(out.entries, {}, [](const EntryDiff& d) {
    return std::pair<const std::string&, std::uint32_t>{d.ns, d.id};
  });
  for (auto& [value, row] : kinds) out.kinds.push_back(row);
  return out;
}

}  // namespace

Result<StackDiff> diff_stacks(const Catalogue& a, const EntryIndex& old_entries, const Catalogue& b,
                              const EntryIndex& new_entries, const DiffOptions& options) {
  return diff_keys(a, StackKeys(old_entries), b, StackKeys(new_entries), options);
}

Result<StackDiff> diff_stacks(const Catalogue& a, const IndexOf& old_index, const Catalogue& b,
                              const IndexOf& new_index, const DiffOptions& options) {
  auto old_keys = StackKeys::of_directories(a);
  auto new_keys = StackKeys::of_directories(b);
  // The stacks whose directories do not list them are indexed, both at once.
  Result<const EntryIndex*> old_entries = nullptr, new_entries = nullptr;
  const auto list_old = [&] {
    if (!old_keys) old_entries = old_index();
  };
  const auto list_new = [&] {
    if (!new_keys) new_entries = new_index();
  };
  if (!old_keys && !new_keys) {
    WorkerPool(options.threads).invoke(list_old, list_new);
  } else {
    list_old(), list_new();
  }
  if (!old_entries) return std::unexpected(std::move(old_entries.error()));
  if (!new_entries) return std::unexpected(std::move(new_entries.error()));
  if (!old_keys) old_keys.emplace(**old_entries);
  if (!new_keys) new_keys.emplace(**new_entries);
  return diff_keys(a, *old_keys, b, *new_keys, options);
}

}  // namespace quorvane
