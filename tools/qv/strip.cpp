// qv strip: build a reduced archive from a portal database and an optional
// cell database. Every entry is classified and kept or dropped by a
// manifest; kept meshes, setups and cells may be pruned; kept meshes and
// setups may pull in everything they depend on.
//
// Fetching, pruning and zstd compression run on a pool of worker threads;
// the calling thread writes the prepared entries in a fixed order, so the
// archive is the same byte for byte whatever the number of threads.

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>

#include "output.hpp"
#include "progress.hpp"
#include "prune.hpp"
#include "qv.hpp"
#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/manifest.hpp"
#include "quorvane/dat/walk.hpp"
#include "sources.hpp"

namespace qv {

using namespace quorvane;

namespace {

/// The archive writers' zstd level.
constexpr int COMPRESSION_LEVEL = 3;

struct StripOptions {
  std::string portal;
  std::optional<std::string> cell;
  std::string manifest;
  bool prune = false;
  bool follow_models = false;
  std::string output;
  unsigned threads = 0;  ///< 0: every core
};

StripperManifest parse_manifest(const std::string& text) {
  if (text == "logic") return StripperManifest::logic_only();
  if (text == "micro") return StripperManifest::micro();
  if (text.starts_with("boot:")) {
    auto landblock = parse_id(std::string_view(text).substr(5));
    if (landblock > 0xFFFF) fail(fmt::format("boot landblock '{}' is not 0xXXYY", text.substr(5)));
    return StripperManifest::boot(static_cast<std::uint16_t>(landblock));
  }
  fail(fmt::format("unknown manifest '{}' (expected logic, micro or boot:0xXXYY)", text));
}

/// One open database and the namespace its entries go to.
struct Database {
  std::string path;
  std::string_view ns;
  std::shared_ptr<const DatDatabase> dat;
};

Database open_database(const std::string& path, std::string_view ns) {
  auto database = DatDatabase::open(path, ns);
  if (!database) fail(file_error(path, database.error().to_string()));
  return {path, ns, std::make_shared<const DatDatabase>(std::move(*database))};
}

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

class Preparer {
 public:
  explicit Preparer(bool prune) : prune_(prune), cctx_(ZSTD_createCCtx()) {}
  ~Preparer() { ZSTD_freeCCtx(cctx_); }
  Preparer(const Preparer&) = delete;
  Preparer& operator=(const Preparer&) = delete;

  Prepared prepare(const Item& item) {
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
      out.error = DatError::other("resource longer than 4 GiB - 1 bytes");
      return out;
    }
    out.size = static_cast<std::uint32_t>(bytes->size());
    compress(item, std::move(*bytes), out);
    return out;
  }

 private:
  // The frame is kept only when it saves at least one byte, as the archive
  // writers do; an empty resource is stored as it is.
  void compress(const Item& item, std::vector<std::uint8_t> bytes, Prepared& out) {
    if (!bytes.empty()) {
      // The buffer only grows: resizing it to each resource's bound would
      // zero the difference whenever a larger one followed a smaller.
      frame_.resize(std::max(frame_.size(), ZSTD_compressBound(bytes.size())));
      auto n = ZSTD_compressCCtx(cctx_, frame_.data(), frame_.size(), bytes.data(), bytes.size(), COMPRESSION_LEVEL);
      if (ZSTD_isError(n)) {
        out.compression_warning = fmt::format("Compression failed for {}:0x{:08X}: {}", item.db->ns, item.file_id,
                                              ZSTD_getErrorName(n));
      } else if (n < bytes.size()) {
        out.stored.assign(frame_.begin(), frame_.begin() + static_cast<std::ptrdiff_t>(n));
        out.compressed = true;
        return;
      }
    }
    out.stored = std::move(bytes);
  }

  bool prune_;
  ZSTD_CCtx* cctx_;
  std::vector<std::uint8_t> frame_;
};

/// Prepares items on worker threads and on the writer's own thread,
/// handing them back in item order. The writer never sleeps while there is
/// an item to prepare: it takes the next one itself, so that `threads`
/// threads in all do the work and none waits on a core the others hold.
class PreparePool {
 public:
  /// `threads` counts the writer's thread: threads - 1 workers are started.
  PreparePool(const std::vector<Item>& items, bool prune, unsigned threads) : items_(items), writer_preparer_(prune) {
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
    std::unique_lock lock(mutex_);
    while (!ready_.contains(index)) {
      if (next_ < items_.size() && has_room()) {
        const std::size_t claimed = next_++;
        lock.unlock();
        auto prepared = writer_preparer_.prepare(items_[claimed]);
        lock.lock();
        ready_bytes_ += prepared.stored.size();
        ready_.emplace(claimed, std::move(prepared));
      } else {
        ready_changed_.wait(lock);
      }
    }
    // Wake the workers only when the window was full, not once per item.
    const bool window_was_full = !has_room();
    auto node = ready_.extract(index);
    ready_bytes_ -= node.mapped().stored.size();
    taken_ = index + 1;
    lock.unlock();
    if (window_was_full) room_changed_.notify_all();
    return std::move(node.mapped());
  }

 private:
  // The window of prepared items waiting for the writer is bounded by count
  // and by bytes. It must be wide: while one worker compresses a large
  // resource that the writer waits for, the others go on with the many
  // small ones behind it.
  static constexpr std::size_t MAX_WAITING_ITEMS = 1024;
  static constexpr std::size_t MAX_WAITING_BYTES = 8 << 20;

  bool has_room() const { return next_ < taken_ + MAX_WAITING_ITEMS && ready_bytes_ < MAX_WAITING_BYTES; }

  void work(bool prune) {
    Preparer preparer(prune);
    for (;;) {
      std::size_t index;
      {
        std::unique_lock lock(mutex_);
        room_changed_.wait(lock, [&] { return stop_ || next_ >= items_.size() || has_room(); });
        if (stop_ || next_ >= items_.size()) return;
        index = next_++;
      }
      auto prepared = preparer.prepare(items_[index]);
      bool awaited;
      {
        std::lock_guard lock(mutex_);
        ready_bytes_ += prepared.stored.size();
        ready_.emplace(index, std::move(prepared));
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
  std::map<std::size_t, Prepared> ready_;
  std::size_t ready_bytes_ = 0;  ///< stored bytes held in ready_
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

struct Summary {
  std::size_t kept = 0, pruned = 0, followed = 0, dropped = 0;
  std::uint64_t bytes_in_databases = 0;  ///< every entry's stored length
  std::uint64_t bytes_kept = 0;          ///< kept resources as read, before pruning
  std::uint64_t bytes_written = 0;       ///< the archive file
};

/// Kept meshes and setups pull in every key their model walk reaches that
/// the databases hold, whatever the manifest says about it.
void follow_models(std::vector<Item>& items, const Database& portal, const Database* cell, Summary& summary) {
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
      auto kind = from_id_in_dat(id, db->ns == EOR_CELL_NAMESPACE);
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

std::vector<Item> select_items(const StripperManifest& manifest, const std::vector<const Database*>& databases,
                               Summary& summary) {
  std::vector<Item> items;
  for (const auto* db : databases) {
    std::vector<std::uint32_t> ids;
    ids.reserve(db->dat->files.size());
    for (const auto& [id, entry] : db->dat->files) {
      ids.push_back(id);
      summary.bytes_in_databases += entry.size;
    }
    std::ranges::sort(ids);
    for (auto id : ids) {
      auto kind = from_id_in_dat(id, db->ns == EOR_CELL_NAMESPACE);
      if (kind && manifest.should_keep_entry(db->ns, id, *kind)) {
        items.push_back({db, id, *kind});
      } else {
        ++summary.dropped;
      }
    }
  }
  return items;
}

void run_strip(const StripOptions& options) {
  // Each thread allocates from a heap arena of its own (the allocator's
  // default). One arena for all of them would serialise every allocation
  // on its lock: on a world of hundreds of thousands of small resources,
  // two threads then ran at half the speed of one.
  auto manifest = parse_manifest(options.manifest);
  std::vector<std::string> inputs{options.portal};
  if (options.cell) inputs.push_back(*options.cell);
  // The writer goes back to the header once the index is out: the archive
  // must be a regular file.
  auto out = OutputFile::open(options.output, inputs, OutputFile::Access::Seekable);

  auto portal = open_database(options.portal, EOR_PORTAL_NAMESPACE);
  std::optional<Database> cell;
  if (options.cell) cell = open_database(*options.cell, EOR_CELL_NAMESPACE);
  std::vector<const Database*> databases{&portal};
  if (cell) databases.push_back(&*cell);

  Summary summary;
  auto items = select_items(manifest, databases, summary);
  if (options.follow_models) follow_models(items, portal, cell ? &*cell : nullptr, summary);

  // The writer's errors name the temporary file; the user knows the output's name.
  const auto writer_error = [&](const DatError& error, std::string_view context = {}) {
    auto text = error.to_string();
    const auto& temporary = out.working_path();
    for (auto at = text.find(temporary); at != std::string::npos; at = text.find(temporary, at + options.output.size())) {
      text.replace(at, temporary.size(), options.output);
    }
    return file_error(options.output, fmt::format("{}{}", context, text));
  };
  auto writer = QvaStreamWriter::create(out.working_path());
  if (!writer) fail(writer_error(writer.error()));
  // Entries arrive already compressed, or not worth compressing. The first
  // failed write ends the strip, so the writer may gather entries into large
  // writes: one system call per entry was a tenth of the writer's time.
  writer->set_compress(false);
  writer->set_buffered(true);

  unsigned threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  std::optional<PreparePool> pool;
  std::optional<Preparer> inline_preparer;
  if (threads > 1) {
    pool.emplace(items, options.prune, threads);
  } else {
    inline_preparer.emplace(options.prune);
  }

  Progress progress("strip", items.size());
  std::uint64_t bytes_out = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    auto prepared = pool ? pool->take(i) : inline_preparer->prepare(item);
    if (prepared.error) {
      progress.finish();
      fail_resource(item.db->path, item.db->ns, item.file_id, *prepared.error);
    }
    if (!prepared.compression_warning.empty()) {
      progress.finish();
      std::fprintf(stderr, "qv: warning: %s\n", prepared.compression_warning.c_str());
    }
    summary.bytes_kept += prepared.source_size;
    summary.pruned += prepared.pruned;
    bytes_out += prepared.stored.size();
    auto written = prepared.compressed
                       ? writer->write_compressed_entry(item.db->ns, item.file_id, value_of(item.kind),
                                                        prepared.stored, prepared.size, prepared.pruned)
                       : writer->write_entry(item.db->ns, item.file_id, value_of(item.kind),
                                             std::move(prepared.stored), prepared.pruned);
    if (!written) {
      progress.finish();
      fail(writer_error(written.error(), fmt::format("{}:0x{:08X}: ", item.db->ns, item.file_id)));
    }
    progress.update(i + 1, summary.bytes_kept, bytes_out);
  }
  progress.finish();
  pool.reset();

  auto finished = std::move(*writer).finish();
  if (!finished) fail(writer_error(finished.error()));
  struct stat written;
  if (::fstat(out.fd(), &written) != 0) fail(system_error_text(options.output, errno));
  out.commit();

  summary.kept = items.size();
  summary.bytes_written = static_cast<std::uint64_t>(written.st_size);
  qv::print("{}: kept {} entries ({} pruned, {} added by following models), dropped {}\n", options.output, summary.kept,
        summary.pruned, summary.followed, summary.dropped);
  qv::print("bytes: {} in the databases, {} kept before pruning, {} written ({:.1f}% of the databases)\n",
        summary.bytes_in_databases, summary.bytes_kept, summary.bytes_written,
        summary.bytes_in_databases == 0
            ? 0.0
            : 100.0 * static_cast<double>(summary.bytes_written) / static_cast<double>(summary.bytes_in_databases));
}

}  // namespace

void register_strip_command(CLI::App& app) {
  auto options = std::make_shared<StripOptions>();
  auto* strip = app.add_subcommand("strip", "Build a reduced .qva archive from the retail databases");
  strip->add_option("--portal", options->portal, "the portal DAT database")->required();
  strip->add_option("--cell", options->cell, "a cell DAT database");
  strip->add_option("--manifest", options->manifest, "logic, micro or boot:0xXXYY")
      ->required()
      ->check(checked_by([](const std::string& word) { parse_manifest(word); }, "MANIFEST"));
  strip->add_flag("--prune", options->prune, "reduce kept meshes, setups and cells to what collision needs");
  strip->add_flag("--follow-models", options->follow_models,
                  "also keep every dependency of kept meshes and setups (surfaces, textures, palettes)");
  strip->add_option("-o,--output", options->output, "the archive to write")->required();
  strip->add_option("--threads", options->threads,
                    "threads preparing entries, the writer's own included (default: every core)")
      ->check(CLI::Range(0u, 256u));
  strip->callback([options] { run_strip(*options); });
}

}  // namespace qv
