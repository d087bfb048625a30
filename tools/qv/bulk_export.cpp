// qv export --all / --ids: many resources into one folder tree by the
// workspace's bulk export (DIR/<namespace>/<kind>/<id>.<ext>). SIGINT stops
// it after the resources in hand; what was written stays, flushed.

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>

#include "export.hpp"
#include "export_options.hpp"
#include "output.hpp"
#include "progress.hpp"
#include "qv.hpp"
#include "sources.hpp"

namespace qv {

using namespace quorvane;

namespace {

/// Set by SIGINT: the bulk export stops taking resources.
std::atomic<bool> interrupted{false};

extern "C" void on_interrupt(int) { interrupted.store(true); }

std::vector<DatFileType> chosen_kinds(const ExportOptions& options) {
  std::vector<DatFileType> kinds;
  for (const auto& name : options.kinds) {
    auto kind = file_type_from_name(name);
    if (!kind || !is_exportable(*kind)) {
      throw CLI::ValidationError("--kind",
                                 fmt::format("'{}' is not a kind qv exports ({})", name, exportable_kind_names()));
    }
    kinds.push_back(*kind);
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

}  // namespace

void export_many(const ExportOptions& options) {
  BulkExportOptions bulk;
  bulk.kinds = chosen_kinds(options);
  bulk.exporting = library_options(options, options.format == "gltf" ? GltfContainer::Gltf : GltfContainer::Glb);
  bulk.ns = options.ns;
  if (options.ids_file) bulk.ids = read_ids(*options.ids_file);
  const auto stack = open_stack(options.file, options.sources, options.threads);
  if (options.ns) stack.resolve(options.ns, 0);  // a namespace the stack lacks fails here

  // Progress is drawn from the pass's own calls (one at a time); an
  // interrupt becomes a stop at the next resource done.
  std::optional<Progress> progress;
  std::stop_source stop;
  bulk.control.progress = [&](std::uint64_t now, std::uint64_t all) {
    if (interrupted.load()) stop.request_stop();
    if (!progress) progress.emplace("export", all);
    progress->update(now, 0, 0);
  };
  bulk.control.cancel = stop.get_token();
  bulk.warn = [&](const std::string& text) {
    std::fprintf(stderr, "qv: warning: %s: %s\n", options.file.c_str(), one_line(text).c_str());
  };

  struct sigaction action {};
  action.sa_handler = on_interrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  sigaction(SIGINT, &action, &previous);

  const auto started = std::chrono::steady_clock::now();
  auto summary = stack.workspace->export_many(options.out, bulk);
  if (progress) progress->finish();
  // A second interrupt while the output is flushed ends qv at once.
  sigaction(SIGINT, &previous, nullptr);
  if (!summary) fail(summary.error().kind() == DatError::Kind::Other ? summary.error().text() : summary.error().to_string());
  print_damage(summary->failed, "resources");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  qv::print("{}: {} written ({} files, {}), {} skipped, {} failed, {:.2f} s{}\n", options.out, summary->written,
            summary->files, human_bytes(summary->bytes), summary->skipped, summary->failed.count, seconds,
            summary->cancelled ? "; interrupted" : "");
  flush_stdout();
  if (interrupted.load()) {
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
  }
  if (summary->failed.count > 0) {
    fail(fmt::format("{} of {} resources failed", summary->failed.count, summary->resources));
  }
}

}  // namespace qv
