// qv export --all / --ids: many resources into one folder tree,
// DIR/<namespace>/<kind>/<id>.<ext>, on several worker threads.
//
// Each resource's files are written under temporary names and renamed into
// place once complete, so an interrupted or failed run leaves no
// half-written file under a final name. Durability is per run, not per
// file: nothing is flushed while the workers write, and once they are done
// the file systems holding the output are flushed as a whole (syncfs)
// before the run reports. Flushing every file and folder as it is written
// would cost a journal commit each and double the time of an export to disk.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export.hpp"
#include "export_options.hpp"
#include "output.hpp"
#include "progress.hpp"
#include "qv.hpp"
#include "sources.hpp"

namespace qv {

using namespace quorvane;

namespace {

/// Set by SIGINT: the workers finish the resource in hand and stop.
std::atomic<bool> interrupted{false};

extern "C" void on_interrupt(int) { interrupted.store(true); }

struct Job {
  std::string ns;
  std::uint32_t id = 0;
  DatFileType kind{};
};

/// A namespace label as folders: one per '/'-separated part, a part that
/// would leave the folder or name nothing ("", ".", "..") percent-encoded.
std::filesystem::path namespace_path(std::string_view ns) {
  std::filesystem::path out;
  std::size_t start = 0;
  while (start <= ns.size()) {
    auto end = ns.find('/', start);
    if (end == std::string_view::npos) end = ns.size();
    std::string part(ns.substr(start, end - start));
    if (part.empty() || part == "." || part == "..") {
      std::string encoded = "%2F";
      for (char c : part) encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
      part = encoded;
    }
    out /= part;
    start = end + 1;
  }
  return out;
}

std::set<DatFileType> chosen_kinds(const ExportOptions& options) {
  std::set<DatFileType> kinds;
  for (const auto& name : options.kinds) {
    auto kind = file_type_from_name(name);
    if (!kind || !export_extension(*kind, GltfContainer::Glb)) {
      throw CLI::ValidationError("--kind",
                                 fmt::format("'{}' is not a kind qv exports ({})", name, exportable_kind_names()));
    }
    kinds.insert(*kind);
  }
  return kinds;
}

/// The ids listed in `path`, one per line; blank lines and lines starting with '#' are skipped.
std::vector<std::uint32_t> read_ids(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail(fmt::format("{}: cannot read the id list", path));
  std::vector<std::uint32_t> ids;
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const auto last = line.find_last_not_of(" \t\r");
    try {
      ids.push_back(parse_id(std::string_view(line).substr(first, last - first + 1)));
    } catch (const ToolError& e) {
      fail(fmt::format("{}:{}: {}", path, number, e.what()));
    }
  }
  if (in.bad()) fail(fmt::format("{}: cannot read the id list", path));
  return ids;
}

struct Tally {
  std::atomic<std::uint64_t> done{0}, resources_written{0}, files{0}, bytes{0}, failed{0};
};

/// Flushes the file system holding each of `folders` (each one once) to
/// its device: every file written and renamed there, and every folder
/// made. A failure, such as a write-back error on any file, is a ToolError.
void make_durable(const std::vector<std::filesystem::path>& folders) {
  std::set<dev_t> flushed;
  for (const auto& folder : folders) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(system_error_text(folder.string(), errno));
    struct stat st;
    int error_number = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (error_number == 0 && flushed.insert(st.st_dev).second && ::syncfs(fd) != 0) error_number = errno;
    ::close(fd);
    if (error_number != 0) {
      fail(fmt::format("{}: cannot flush the export to disk: {}", folder.string(), std::strerror(error_number)));
    }
  }
}

}  // namespace

void export_many(const ExportOptions& options) {
  const auto kinds = chosen_kinds(options);
  const auto container = options.format == "gltf" ? GltfContainer::Gltf : GltfContainer::Glb;
  const auto stack = open_stack(options.file, options.sources);
  std::vector<Job> jobs;
  std::uint64_t skipped = 0;
  const auto consider = [&](std::string ns, std::uint32_t id) {
    const auto kind = kind_of(ns, id);
    if (!kind || !export_extension(*kind, container) || (!kinds.empty() && !kinds.contains(*kind))) {
      ++skipped;
      return;
    }
    jobs.push_back({std::move(ns), id, *kind});
  };
  if (options.ids_file) {
    for (auto id : read_ids(*options.ids_file)) consider(stack.namespace_for(options.ns, id), id);
  } else {
    for (const auto& entry : list_entries(stack.files.front())) {
      if (options.ns && entry.ns != *options.ns) continue;
      consider(entry.ns, entry.file_id);
    }
  }

  const std::filesystem::path root(options.out);
  std::map<std::pair<std::string, DatFileType>, std::filesystem::path> folders;
  for (const auto& job : jobs) {
    auto [it, added] = folders.try_emplace({job.ns, job.kind});
    if (!added) continue;
    it->second = root / namespace_path(job.ns) / kind_name(job.kind);
    std::error_code error;
    std::filesystem::create_directories(it->second, error);
    if (error) fail(fmt::format("{}: cannot create the folder: {}", it->second.string(), error.message()));
  }

  struct sigaction action {};
  action.sa_handler = on_interrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  sigaction(SIGINT, &action, &previous);

  const auto library = library_options(options, container);
  const auto inputs = stack.paths();
  Tally tally;
  // Meshes and setups share their textures: each is encoded once a run.
  SceneImageCache scene_images;
  std::atomic<std::size_t> next{0};
  const auto started = std::chrono::steady_clock::now();
  const auto work = [&] {
    for (;;) {
      if (interrupted.load()) return;
      const auto index = next.fetch_add(1);
      if (index >= jobs.size()) return;
      const auto& job = jobs[index];
      auto source = export_source(stack, job.ns, job.kind);
      source.scene_images = &scene_images;
      source.warn = [&](const std::string& text) {
        print_line(fmt::format("qv: warning: {}: {}:0x{:08X}: {}", options.file, job.ns, job.id, one_line(text)));
      };
      auto files = export_resource(source, job.kind, job.id, fmt::format("0x{:08X}", job.id), library);
      std::string failure;
      if (!files) {
        failure = files.error().to_string();
      } else {
        try {
          write_files(folders.at({job.ns, job.kind}), *files, inputs, OutputFile::Durability::Deferred);
          tally.resources_written.fetch_add(1);
          tally.files.fetch_add(files->size());
          for (const auto& f : *files) tally.bytes.fetch_add(f.bytes.size());
        } catch (const ToolError& e) {
          failure = e.what();
        }
      }
      if (!failure.empty()) {
        tally.failed.fetch_add(1);
        print_line(fmt::format("qv: {}: {}:0x{:08X}: {}", options.file, job.ns, job.id, one_line(failure)));
      }
      tally.done.fetch_add(1);
    }
  };
  {
    const auto thread_count = std::clamp(options.threads, 1u, 64u);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < thread_count; ++t) workers.emplace_back(work);
    Progress progress("export", jobs.size());
    while (tally.done.load() < jobs.size() && !interrupted.load()) {
      progress.update(tally.done.load(), 0, tally.bytes.load(), tally.failed.load());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (auto& worker : workers) worker.join();
    progress.finish();
  }
  // A second interrupt while the output is flushed ends qv at once.
  sigaction(SIGINT, &previous, nullptr);
  // What was written is flushed whether the run finished or was interrupted.
  std::vector<std::filesystem::path> written_to;
  for (const auto& [key, folder] : folders) written_to.push_back(folder);
  make_durable(written_to);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  qv::print("{}: {} written ({} files, {}), {} skipped, {} failed, {:.2f} s{}\n", options.out,
             tally.resources_written.load(), tally.files.load(), human_bytes(tally.bytes.load()), skipped,
             tally.failed.load(), seconds, interrupted.load() ? "; interrupted" : "");
  flush_stdout();
  if (interrupted.load()) {
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
  }
  if (tally.failed.load() > 0) fail(fmt::format("{} of {} resources failed", tally.failed.load(), jobs.size()));
}

}  // namespace qv
