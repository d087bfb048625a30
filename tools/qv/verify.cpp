// qv verify: read every entry of an archive (or a DAT database) back and
// report each one that cannot be read.

#include <algorithm>
#include <cstdio>

#include "output.hpp"
#include "progress.hpp"
#include "qv.hpp"
#include "sources.hpp"

namespace qv {

using namespace quorvane;

namespace {

void report(const std::string& path, std::string_view ns, std::uint32_t id, const DatError& error) {
  std::fprintf(stderr, "%s\n", fmt::format("{}: {}:0x{:08X}: {}", path, ns, id, error.to_string()).c_str());
}

void run_verify(const std::string& path) {
  auto file = open_file(path);
  std::uint64_t total = 0, damaged = 0, bytes = 0;
  if (file.qva) {
    const auto& reader = *file.qva;
    total = reader.header.entry_count;
    Progress progress("verify", total);
    std::uint64_t done = 0;
    // The index is read a piece at a time: memory stays the same whatever
    // the number of entries.
    constexpr std::uint32_t SLOTS_PER_PIECE = 4096;
    for (const auto& span : reader.namespace_spans) {
      for (std::uint32_t first = 0; first < span.entry_count; first += SLOTS_PER_PIECE) {
        const std::uint32_t slots = std::min(SLOTS_PER_PIECE, span.entry_count - first);
        auto entries = reader.entries(span.start_index + first, slots);
        if (!entries) {
          progress.finish();
          fail(fmt::format("{}: index slots {} to {}: {}", path, span.start_index + first,
                           span.start_index + first + slots - 1, entries.error().to_string()));
        }
        for (const auto& entry : *entries) {
          auto data = reader.read_entry_data(entry);
          if (!data) {
            progress.finish();
            report(path, span.ns.as_str(), entry.file_id, data.error());
            ++damaged;
          } else {
            bytes += data->size();
          }
          progress.update(++done, bytes, bytes);
        }
      }
    }
  } else {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, entry] : file.dat->files) ids.push_back(id);
    std::ranges::sort(ids);
    total = ids.size();
    Progress progress("verify", total);
    std::uint64_t done = 0;
    for (auto id : ids) {
      auto data = file.dat->get_file(id);
      if (!data) {
        progress.finish();
        report(path, file.dat_namespace, id, data.error());
        ++damaged;
      } else {
        bytes += data->size();
      }
      progress.update(++done, bytes, bytes);
    }
  }
  if (damaged != 0) fail(fmt::format("{}: {} of {} entries damaged", path, damaged, total));
  qv::print("{}: {} entries read, {} bytes, no damage\n", path, total, bytes);
}

}  // namespace

void register_verify_command(CLI::App& app) {
  auto path = std::make_shared<std::string>();
  auto* verify = app.add_subcommand("verify", "Read every entry back and report each damaged one");
  verify->add_option("FILE", *path, "a .qva archive (or a DAT database)")->required();
  verify->callback([path] { run_verify(*path); });
}

}  // namespace qv
