#include "quorvane/dat/strip.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>

#include "quorvane/dat/catalogue.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/output_file.hpp"
#include "quorvane/dat/prune.hpp"
#include "quorvane/dat/walk.hpp"
#include "quorvane/parallel/worker_pool.hpp"

namespace quorvane {

namespace {

/// "PATH: TEXT", unless the text names the path already.
std::string file_error(std::string_view path, std::string_view text) {
  if (text.find(path) != std::string_view::npos) return std::string(text);
  return fmt::format("{}: {}", path, text);
}

/// One open database and the namespace its entries go to.
struct Database {
  std::string path;
  std::string_view ns;
  std::shared_ptr<const DatDatabase> dat;
};

/// A resource the archive keeps.
struct Item {
  const Database* db = nullptr;
  std::uint32_t file_id = 0;
  DatFileType kind{};
  std::uint32_t size = 0;  ///< its stored length in the database
};

/// An item made ready for the writer.
struct Prepared {
  std::vector<std::uint8_t> stored;  ///< the bytes to store: a zstd frame when `compressed`
  std::uint64_t source_size = 0;     ///< length as read from the database
  std::uint32_t size = 0;            ///< length after pruning, before compression
  bool compressed = false;
  bool pruned = false;
  std::optional<DatError> error;
  std::string compression_warning;
};

/// Fetches, prunes and compresses items, one thread's worth.
class Preparer {
 public:
  explicit Preparer(bool prune) : prune_(prune) {}

  /// `room` is a buffer to reuse for the stored frame (its bytes are dropped).
  Prepared prepare(const Item& item, std::vector<std::uint8_t> room = {}) {
    Prepared out;
    auto bytes = item.db->dat->get_file(item.file_id);
    if (!bytes) {
      out.error = bytes.error();
      return out;
    }
    out.source_size = bytes->size();
    if (prune_ && is_prunable(item.kind)) {
      auto pruned = prune_resource(item.kind, *bytes);
      if (!pruned) {
        out.error = pruned.error();
        return out;
      }
      *bytes = std::move(*pruned);
      out.pruned = true;
    }
    if (bytes->size() > 0xFFFFFFFFu) {
      out.error = DatError::refused("resource longer than 4 GiB - 1 bytes");
      return out;
    }
    out.size = static_cast<std::uint32_t>(bytes->size());
    auto frame = compressor_.compress(*bytes);
    if (!frame) {
      out.compression_warning = QvaEntryCompressor::compression_warning(item.db->ns, item.file_id, frame.error());
    } else if (!frame->empty()) {
      room.assign(frame->begin(), frame->end());
      out.stored = std::move(room);
      out.compressed = true;
      return out;
    }
    out.stored = std::move(*bytes);
    return out;
  }

 private:
  bool prune_;
  QvaEntryCompressor compressor_;
};

/// The kept items cut into batches, prepared on the worker pool a batch at
/// a time while the writer writes the batch before, in item order. A batch
/// holds at most MAX_BATCH_ITEMS items and MAX_BATCH_BYTES of stored
/// database bytes (at least one item), so that two batches in memory stay
/// small and each is wide enough that a large resource compressing on one
/// thread leaves the others many small ones.
///
/// No job ever waits for another: preparing an item and writing a batch
/// already prepared both run to their end, so the pass cannot stall
/// whatever threads the pool actually gets. The writer writes from the
/// buffers the batch slots keep, and a slot's buffer is reused by the next
/// item prepared into it: nothing a worker allocates for a frame is freed
/// on another thread. (A block freed on another thread goes back to its
/// own thread's heap under that heap's lock: with one such free per item
/// two threads spent a tenth of their time in the allocator.)
class Batches {
 public:
  static constexpr std::size_t MAX_BATCH_ITEMS = 1024;
  static constexpr std::uint64_t MAX_BATCH_BYTES = 8 << 20;

  explicit Batches(const std::vector<Item>& items) {
    std::size_t first = 0;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > first && (i - first == MAX_BATCH_ITEMS || bytes + items[i].size > MAX_BATCH_BYTES)) {
        starts_.push_back(first);
        first = i;
        bytes = 0;
      }
      bytes += items[i].size;
    }
    if (!items.empty()) starts_.push_back(first);
    starts_.push_back(items.size());
  }

  std::size_t count() const { return starts_.size() - 1; }
  std::size_t first(std::size_t batch) const { return starts_[batch]; }
  std::size_t size(std::size_t batch) const { return starts_[batch + 1] - starts_[batch]; }

 private:
  std::vector<std::size_t> starts_;  ///< each batch's first item, then the item count
};

/// The manifest's choice: every entry of each database, in id order.
std::vector<Item> select_items(const StripperManifest& manifest, const std::vector<const Database*>& databases,
                               StripSummary& summary) {
  std::vector<Item> items;
  for (const auto* db : databases) {
    for (const auto& entry : db->dat->files) {
      summary.bytes_in_databases += entry.size;
      auto kind = kind_of(db->ns, entry.id);
      if (kind && manifest.should_keep_entry(db->ns, entry.id, *kind)) {
        items.push_back({db, entry.id, *kind, entry.size});
      } else {
        ++summary.dropped;
      }
    }
  }
  return items;
}

/// Kept meshes and setups pull in every key their model walk reaches that
/// the databases hold, whatever the manifest says about it.
void follow_models(std::vector<Item>& items, const Database& portal, const Database* cell, StripSummary& summary) {
  std::set<std::pair<std::string_view, std::uint32_t>> held;
  for (const auto& item : items) held.insert({item.db->ns, item.file_id});
  auto fetch = [&](std::string_view ns, std::uint32_t id) -> Result<std::vector<std::uint8_t>> {
    if (ns == portal.ns) return portal.dat->get_file(id);
    if (cell && ns == cell->ns) return cell->dat->get_file(id);
    return std::unexpected(DatError::not_found(id));
  };
  std::vector<Item> added;
  for (const auto& item : items) {
    if (item.db != &portal || (item.kind != DatFileType::Setup && item.kind != DatFileType::Model)) continue;
    for (const auto& [ns, id] : collect_model_dependencies(fetch, portal.ns, item.file_id)) {
      const Database* db = ns == portal.ns ? &portal : (cell && ns == cell->ns ? cell : nullptr);
      const auto* entry = db ? db->dat->files.find(id) : nullptr;
      if (!entry) continue;
      auto kind = kind_of(db->ns, id);
      if (!kind || !held.insert({db->ns, id}).second) continue;
      added.push_back({db, id, *kind, entry->size});
    }
  }
  summary.followed = added.size();
  summary.dropped -= std::min(summary.dropped, added.size());
  items.insert(items.end(), added.begin(), added.end());
  std::ranges::sort(items, [&](const Item& a, const Item& b) {
    return std::pair(a.db != &portal, a.file_id) < std::pair(b.db != &portal, b.file_id);
  });
}

std::unexpected<StripFailure> failure(std::string message, DatError error) {
  return std::unexpected(StripFailure{std::move(message), std::move(error)});
}

}  // namespace

Result<StripperManifest> manifest_by_name(std::string_view name) {
  if (name == "logic") return StripperManifest::logic_only();
  if (name == "micro") return StripperManifest::micro();
  if (name.starts_with("boot:")) {
    auto digits = name.substr(5);
    const auto shown = digits;
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
    unsigned landblock = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), landblock, 16);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || landblock > 0xFFFF) {
      return std::unexpected(DatError::usage(fmt::format("boot landblock '{}' is not 0xXXYY", shown)));
    }
    return StripperManifest::boot(static_cast<std::uint16_t>(landblock));
  }
  return std::unexpected(
      DatError::usage(fmt::format("unknown manifest '{}' (expected logic, micro or boot:0xXXYY)", name)));
}

std::expected<StripSummary, StripFailure> strip_archive(const std::filesystem::path& portal_path,
                                                        const std::optional<std::filesystem::path>& cell_path,
                                                        const std::filesystem::path& output,
                                                        const StripOptions& options,
                                                        const StripCallbacks& callbacks) {
  std::vector<std::filesystem::path> inputs{portal_path};
  if (cell_path) inputs.push_back(*cell_path);
  auto out = OutputFile::open(output, inputs, OutputFile::Access::Seekable);
  if (!out) return failure(out.error().text(), out.error());
  const std::string output_name = output.string();

  std::vector<Database> databases;
  databases.reserve(inputs.size());
  for (const auto& path : inputs) {
    const std::string_view ns = databases.empty() ? EOR_PORTAL_NAMESPACE : EOR_CELL_NAMESPACE;
    auto database = DatDatabase::open(path, ns);
    if (!database) return failure(file_error(path.string(), database.error().to_string()), database.error());
    databases.push_back({path.string(), ns, std::make_shared<const DatDatabase>(std::move(*database))});
  }
  std::vector<const Database*> selected;
  for (const auto& db : databases) selected.push_back(&db);

  StripSummary summary;
  auto items = select_items(options.manifest, selected, summary);
  if (options.follow_models) {
    follow_models(items, databases[0], databases.size() > 1 ? &databases[1] : nullptr, summary);
  }

  // The writer's errors name the temporary file; the caller knows the output's name.
  const auto writer_failure = [&](const DatError& error, std::string_view context = {}) {
    auto text = error.to_string();
    const auto temporary = out->working_path().string();
    for (auto at = text.find(temporary); at != std::string::npos; at = text.find(temporary, at + output_name.size())) {
      text.replace(at, temporary.size(), output_name);
    }
    return failure(file_error(output_name, fmt::format("{}{}", context, text)), error);
  };
  auto writer = QvaStreamWriter::create(out->working_path());
  if (!writer) return writer_failure(writer.error());
  // Entries arrive already compressed, or not worth compressing. The first
  // failed write ends the strip, so the writer may gather entries into large
  // writes: one system call per entry was a tenth of the writer's time.
  writer->set_compress(false);
  writer->set_buffered(true);

  const WorkerPool pool(std::min<std::size_t>(pool_threads(options.threads), std::max<std::size_t>(items.size(), 1)));
  // One preparer per worker: its zstd context is used by one thread at a time.
  std::vector<Preparer> preparers;
  for (unsigned i = 0; i < pool.threads(); ++i) preparers.emplace_back(options.prune);
  const Batches batches(items);
  // Two batches in flight: one written while the next is prepared.
  std::array<std::vector<Prepared>, 2> prepared;
  const auto prepare = [&](std::size_t batch) {
    auto& slots = prepared[batch % 2];
    slots.resize(batches.size(batch));
    return pool.for_each(
        slots.size(),
        [&](unsigned worker, std::size_t i) {
          auto room = std::move(slots[i].stored);
          slots[i] = preparers[worker].prepare(items[batches.first(batch) + i], std::move(room));
        },
        callbacks.cancel);
  };

  StripProgress progress{0, items.size(), 0, 0};
  std::optional<StripFailure> failed;
  // Writes one prepared batch in item order; false once the strip has failed.
  const auto write = [&](std::size_t batch) {
    auto& slots = prepared[batch % 2];
    for (std::size_t i = 0; i < slots.size(); ++i) {
      const auto& item = items[batches.first(batch) + i];
      auto& entry = slots[i];
      if (entry.error) {
        failed = StripFailure{fmt::format("{}: {}:0x{:08X}: {}", item.db->path, item.db->ns, item.file_id,
                                          entry.error->to_string()),
                              *entry.error};
        return false;
      }
      if (!entry.compression_warning.empty()) {
        if (callbacks.warn) {
          callbacks.warn(entry.compression_warning);
        } else {
          fmt::print(stderr, "warning: {}\n", entry.compression_warning);
        }
      }
      summary.bytes_kept += entry.source_size;
      summary.pruned += entry.pruned;
      progress.bytes_stored += entry.stored.size();
      Result<void> written;
      if (entry.compressed) {
        // The frame's buffer stays in its slot for the next item prepared there.
        written = writer->write_compressed_entry(item.db->ns, item.file_id, value_of(item.kind), entry.stored,
                                                 entry.size, entry.pruned);
      } else {
        written = writer->write_entry(item.db->ns, item.file_id, value_of(item.kind), std::move(entry.stored),
                                      entry.pruned);
        entry.stored = {};
      }
      if (!written) {
        failed = writer_failure(written.error(), fmt::format("{}:0x{:08X}: ", item.db->ns, item.file_id)).error();
        return false;
      }
      progress.entries_done = batches.first(batch) + i + 1;
      progress.bytes_read = summary.bytes_kept;
      if (callbacks.progress) callbacks.progress(progress);
    }
    return true;
  };

  const auto cancelled = [&] {
    const auto error = DatError::refused("cancelled before it finished");
    return failure(file_error(output_name, error.to_string()), error);
  };
  if (batches.count() > 0 && !prepare(0)) return cancelled();
  for (std::size_t batch = 0; batch < batches.count(); ++batch) {
    bool next_prepared = true;
    bool batch_written = true;
    if (batch + 1 < batches.count()) {
      pool.invoke([&] { batch_written = write(batch); }, [&] { next_prepared = prepare(batch + 1); });
    } else {
      batch_written = write(batch);
    }
    if (!batch_written) return std::unexpected(std::move(*failed));
    if (!next_prepared) return cancelled();
  }

  if (auto finished = std::move(*writer).finish(); !finished) return writer_failure(finished.error());
  struct stat written;
  if (::fstat(out->fd(), &written) != 0) {
    const auto error = output_error(output, errno);
    return failure(error.text(), error);
  }
  if (auto committed = out->commit(); !committed) return failure(committed.error().text(), committed.error());

  summary.kept = items.size();
  summary.bytes_written = static_cast<std::uint64_t>(written.st_size);
  return summary;
}

}  // namespace quorvane
