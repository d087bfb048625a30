#include "quorvane/dat/strip.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>

#include "quorvane/dat/catalogue.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/output_file.hpp"
#include "quorvane/dat/prune.hpp"
#include "quorvane/dat/walk.hpp"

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

/// Prepares items on worker threads and on the writer's own thread,
/// handing them back in item order. The writer never sleeps while there is
/// an item to prepare: it takes the next one itself, so that `threads`
/// threads in all do the work and none waits on a core the others hold.
///
/// Nothing a worker allocates per item is freed by the writer: prepared
/// items wait in a fixed ring of slots, and the writer hands the buffers of
/// the frames it has written back for reuse. (A block freed on another
/// thread goes back to its own thread's heap under that heap's lock: with
/// one such free per item the two threads spent a tenth of their time in
/// the allocator.)
class PreparePool {
 public:
  /// `threads` counts the writer's thread: threads - 1 workers are started.
  PreparePool(const std::vector<Item>& items, bool prune, unsigned threads)
      : items_(items), writer_preparer_(prune), slots_(MAX_WAITING_ITEMS) {
    for (unsigned i = 1; i < threads; ++i) {
      workers_.emplace_back([this, prune] { work(prune); });
    }
  }
  ~PreparePool() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    room_changed_.notify_all();
    for (auto& worker : workers_) worker.join();
  }

  /// The prepared item `index`; items are taken in order 0, 1, 2, ...
  Prepared take(std::size_t index) {
    if (workers_.empty()) return writer_preparer_.prepare(items_[index], spare());
    std::unique_lock lock(mutex_);
    auto& slot = slots_[index % MAX_WAITING_ITEMS];
    while (!slot) {
      if (next_ < items_.size() && has_room()) {
        const std::size_t claimed = next_++;
        auto room = spare();
        lock.unlock();
        auto prepared = writer_preparer_.prepare(items_[claimed], std::move(room));
        lock.lock();
        ready_bytes_ += prepared.stored.size();
        slots_[claimed % MAX_WAITING_ITEMS] = std::move(prepared);
      } else {
        ready_changed_.wait(lock);
      }
    }
    // Wake the workers only when the window was full, not once per item.
    const bool window_was_full = !has_room();
    Prepared taken = std::move(*slot);
    slot.reset();
    ready_bytes_ -= taken.stored.size();
    taken_ = index + 1;
    lock.unlock();
    if (window_was_full) room_changed_.notify_all();
    return taken;
  }

  /// A written item's buffer, kept for a later item's frame when small.
  void recycle(std::vector<std::uint8_t> buffer) {
    if (buffer.capacity() == 0 || buffer.capacity() > MAX_SPARE_CAPACITY) return;
    std::lock_guard lock(mutex_);
    if (spares_.size() < MAX_WAITING_ITEMS) spares_.push_back(std::move(buffer));
  }

 private:
  // The window of prepared items waiting for the writer is bounded by count
  // and by bytes. It must be wide: while one worker compresses a large
  // resource that the writer waits for, the others go on with the many
  // small ones behind it.
  static constexpr std::size_t MAX_WAITING_ITEMS = 1024;
  static constexpr std::size_t MAX_WAITING_BYTES = 8 << 20;
  // Spare buffers kept for reuse: at most a window's worth, of a size most
  // frames fit in, so that they hold at most 16 MiB.
  static constexpr std::size_t MAX_SPARE_CAPACITY = 16 << 10;

  bool has_room() const { return next_ < taken_ + MAX_WAITING_ITEMS && ready_bytes_ < MAX_WAITING_BYTES; }

  /// A buffer to reuse, or none; the caller holds the lock when workers run.
  std::vector<std::uint8_t> spare() {
    if (spares_.empty()) return {};
    auto buffer = std::move(spares_.back());
    spares_.pop_back();
    return buffer;
  }

  void work(bool prune) {
    Preparer preparer(prune);
    for (;;) {
      std::size_t index;
      std::vector<std::uint8_t> room;
      {
        std::unique_lock lock(mutex_);
        room_changed_.wait(lock, [&] { return stop_ || next_ >= items_.size() || has_room(); });
        if (stop_ || next_ >= items_.size()) return;
        index = next_++;
        room = spare();
      }
      auto prepared = preparer.prepare(items_[index], std::move(room));
      bool awaited;
      {
        std::lock_guard lock(mutex_);
        ready_bytes_ += prepared.stored.size();
        slots_[index % MAX_WAITING_ITEMS] = std::move(prepared);
        awaited = index == taken_;
      }
      // Only the item the writer waits for is worth waking it for.
      if (awaited) ready_changed_.notify_one();
    }
  }

  const std::vector<Item>& items_;
  Preparer writer_preparer_;  ///< used on the writer's thread only
  std::mutex mutex_;
  std::condition_variable ready_changed_;  ///< the writer waits here for its next item
  std::condition_variable room_changed_;   ///< workers wait here for room in the window
  /// Item i waits in slot i % MAX_WAITING_ITEMS: the window never spans more.
  std::vector<std::optional<Prepared>> slots_;
  std::vector<std::vector<std::uint8_t>> spares_;
  std::size_t ready_bytes_ = 0;  ///< stored bytes held in slots_
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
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
        items.push_back({db, entry.id, *kind});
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
      if (!db || !db->dat->files.contains(id)) continue;
      auto kind = kind_of(db->ns, id);
      if (!kind || !held.insert({db->ns, id}).second) continue;
      added.push_back({db, id, *kind});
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

  const unsigned wanted = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
  const std::size_t useful = std::clamp<std::size_t>(items.size(), 1, StripOptions::MAX_THREADS);
  PreparePool pool(items, options.prune, static_cast<unsigned>(std::clamp<std::size_t>(wanted, 1, useful)));
  StripProgress progress{0, items.size(), 0, 0};
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    auto prepared = pool.take(i);
    if (prepared.error) {
      return failure(fmt::format("{}: {}:0x{:08X}: {}", item.db->path, item.db->ns, item.file_id,
                                 prepared.error->to_string()),
                     *prepared.error);
    }
    if (!prepared.compression_warning.empty()) {
      if (callbacks.warn) {
        callbacks.warn(prepared.compression_warning);
      } else {
        fmt::print(stderr, "warning: {}\n", prepared.compression_warning);
      }
    }
    summary.bytes_kept += prepared.source_size;
    summary.pruned += prepared.pruned;
    progress.bytes_stored += prepared.stored.size();
    Result<void> written;
    if (prepared.compressed) {
      written = writer->write_compressed_entry(item.db->ns, item.file_id, value_of(item.kind), prepared.stored,
                                               prepared.size, prepared.pruned);
      pool.recycle(std::move(prepared.stored));
    } else {
      written = writer->write_entry(item.db->ns, item.file_id, value_of(item.kind), std::move(prepared.stored),
                                    prepared.pruned);
    }
    if (!written) return writer_failure(written.error(), fmt::format("{}:0x{:08X}: ", item.db->ns, item.file_id));
    progress.entries_done = i + 1;
    progress.bytes_read = summary.bytes_kept;
    if (callbacks.progress) callbacks.progress(progress);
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
