// Bulk export: many resources into one folder tree,
// DIR/<namespace folder>/<kind>/0xID.<ext>, on the workspace's pool.
//
// Each resource's files are written under temporary names and renamed into
// place once complete, so an interrupted or failed run leaves no
// half-written file under a final name. Durability is per run, not per
// file: nothing is flushed while the workers write, and once they are done
// the file systems holding the output are flushed as a whole (syncfs)
// before the run reports. Flushing every file and folder as it is written
// would cost a journal commit each and double the time of an export to disk.

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "quorvane/export/scene_image_cache.hpp"
#include "workspace_state.hpp"

namespace quorvane {

namespace {

struct Job {
  std::string ns;
  std::uint32_t id = 0;
  DatFileType kind{};
};

/// Flushes the file system holding each of `folders` (each one once) to
/// its device: every file written and renamed there, and every folder made.
Result<void> make_durable(const std::vector<std::filesystem::path>& folders) {
  std::set<dev_t> flushed;
  for (const auto& folder : folders) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(output_error(folder, errno));
    struct stat st;
    int error_number = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (error_number == 0 && flushed.insert(st.st_dev).second && ::syncfs(fd) != 0) error_number = errno;
    ::close(fd);
    if (error_number != 0) {
      auto cause = IoError::from_errno(error_number);
      cause.message = fmt::format("cannot flush the export to disk: {}", cause.message);
      return std::unexpected(DatError::io_at(folder, std::move(cause)));
    }
  }
  return {};
}

}  // namespace

Result<BulkExportSummary> Workspace::export_many(const std::filesystem::path& dir,
                                                 const BulkExportOptions& options) const {
  const auto container = options.exporting.container;
  for (const auto kind : options.kinds) {
    if (!is_exportable(kind)) {
      return std::unexpected(DatError::usage(
          fmt::format("'{}' is not a kind that exports ({})", kind_name(kind), exportable_kind_names())));
    }
  }
  BulkExportSummary summary;
  std::vector<Job> jobs;
  const auto consider = [&](std::string ns, std::uint32_t id) {
    const auto kind = kind_of(ns, id);
    if (!kind || !export_extension(*kind, container) ||
        (!options.kinds.empty() && std::ranges::find(options.kinds, *kind) == options.kinds.end())) {
      ++summary.skipped;
      return;
    }
    jobs.push_back({std::move(ns), id, *kind});
  };
  if (options.ids) {
    for (const auto id : *options.ids) {
      auto ref = resolve(options.ns, id);
      if (!ref) return std::unexpected(std::move(ref.error()));
      consider(std::move(ref->ns), id);
    }
  } else {
    // Every entry of the first file, as that file lists them.
    auto listed = as_source(state_->files.front())->for_each_entry([&](const SourceEntry& entry) {
      if (!options.ns || entry.ns == *options.ns) consider(std::string(entry.ns), entry.file_id);
    });
    if (!listed) return std::unexpected(about_file(state_->paths.front().string(), listed.error()));
  }

  summary.resources = jobs.size();
  std::map<std::pair<std::string, DatFileType>, std::filesystem::path> folders;
  for (const auto& job : jobs) {
    auto [it, added] = folders.try_emplace({job.ns, job.kind});
    if (!added) continue;
    it->second = dir / namespace_folder(job.ns) / kind_name(job.kind);
    std::error_code error;
    std::filesystem::create_directories(it->second, error);
    if (error) {
      return std::unexpected(folder_error(it->second, error));
    }
  }

  std::atomic<std::uint64_t> done{0}, written{0}, files{0}, bytes{0};
  std::mutex lock;  // guards the damage and the callbacks
  // Meshes and setups share their textures: each is encoded once a run.
  SceneImageCache scene_images;
  const auto export_one = [&](unsigned, std::size_t index) {
    const auto& job = jobs[index];
    auto source = export_source_in(resolver(), job.ns, job.kind);
    source.scene_images = &scene_images;
    source.cancelled = [&] { return options.control.cancel.stop_requested(); };
    source.warn = [&](const std::string& text) {
      if (!options.warn) return;
      std::lock_guard guard(lock);
      options.warn(fmt::format("{}:0x{:08X}: {}", job.ns, job.id, text));
    };
    auto exported = quorvane::export_resource(source, job.kind, job.id, fmt::format("0x{:08X}", job.id),
                                              options.exporting);
    std::optional<DatError> failure;
    if (!exported) {
      failure = std::move(exported.error());
    } else if (auto paths = write_export_files(folders.at({job.ns, job.kind}), *exported, state_->paths,
                                               OutputFile::Durability::Deferred);
               !paths) {
      failure = std::move(paths.error());
    } else {
      written.fetch_add(1);
      files.fetch_add(exported->size());
      for (const auto& f : *exported) bytes.fetch_add(f.bytes.size());
    }
    const auto now = done.fetch_add(1) + 1;
    std::lock_guard guard(lock);
    if (failure && !options.control.cancel.stop_requested()) {
      const auto serving = catalogue().serving(job.ns, job.id);
      const auto file = serving ? catalogue().layers()[serving->layer].path : state_->paths.front().string();
      summary.failed.add({file, job.ns, job.id, std::move(*failure)});
    }
    if (options.control.progress) options.control.progress(now, jobs.size());
  };
  summary.cancelled = !state_->pool.for_each(jobs.size(), export_one, options.control.cancel);
  std::ranges::sort(summary.failed.first, {}, [](const DamagedEntry& e) {
    return std::pair<const std::string&, std::uint32_t>{e.ns, e.id};
  });
  summary.written = written.load();
  summary.files = files.load();
  summary.bytes = bytes.load();
  // What was written is flushed whether the run finished or was cancelled.
  std::vector<std::filesystem::path> written_to;
  for (const auto& [key, folder] : folders) written_to.push_back(folder);
  if (auto durable = make_durable(written_to); !durable) return std::unexpected(std::move(durable.error()));
  return summary;
}

}  // namespace quorvane
