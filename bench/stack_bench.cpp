// Figures on the stack of a retail-scale world (qv sample --scale retail),
// printed as one JSON object for bench/report.py:
//   - reading every byte of the world's files (and of a second world's, when
//     given) with read(2), warm: the baseline of `qv diff`;
//   - the reference index built on one and on two threads, wall and CPU
//     seconds (runs interleaved, the best of two each), the links it holds
//     and the bytes they take, and the peak memory of the process;
//   - used_by lookups per second on random keys of the world.
//
//   quorvane_bench_stack PORTAL.dat CELL.dat [PORTAL2.dat CELL2.dat]

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quorvane/export/reference_index.hpp"
#include "standalone.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::bench;

double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

/// The process's peak resident memory so far, in MiB (VmHWM).
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s PORTAL.dat CELL.dat [PORTAL2.dat CELL2.dat]\n", argv[0]);
    return 2;
  }
  std::string json = "{";
  auto put = [&](const std::string& key, double value) {
    if (json.size() > 1) json += ", ";
    json += "\"" + key + "\": " + std::to_string(value);
  };

  // Every byte of the files once, warm: the best of three.
  std::vector<std::string> files(argv + 1, argv + argc);
  double read_s = 1e30;
  std::uint64_t bytes = 0;
  for (int run = 0; run < 4; ++run) {  // the first run warms the page cache
    const auto start = Clock::now();
    bytes = 0;
    for (const auto& path : files) bytes += read_whole(path);
    if (run > 0) read_s = std::min(read_s, seconds_since(start));
  }
  put("read_worlds_s", read_s);
  put("read_worlds_bytes", static_cast<double>(bytes));

  std::vector<Catalogue::Layer> layers;
  for (const auto& path : {files[0], files[1]}) {
    auto file = open_file(path);
    if (!file) die(path + ": " + file.error().to_string());
    layers.push_back(Catalogue::layer(path, *file));
  }
  const Catalogue stack(std::move(layers));
  auto entries = stack.index();
  if (!entries) die(entries.error().to_string());

  // One and two threads, interleaved (the machine's load drifts).
  double best_wall[3] = {1e30, 1e30, 1e30}, best_cpu[3] = {1e30, 1e30, 1e30};
  std::optional<ReferenceIndex> index;
  for (int round = 0; round < 2; ++round) {
    for (const unsigned threads : {1u, 2u}) {
      index.reset();
      ReferenceIndex::Options options;
      options.threads = threads;
      const auto start = Clock::now();
      const double cpu_start = process_cpu_seconds();
      index.emplace(ReferenceIndex::build(stack, *entries, options));
      best_wall[threads] = std::min(best_wall[threads], seconds_since(start));
      best_cpu[threads] = std::min(best_cpu[threads], process_cpu_seconds() - cpu_start);
    }
  }
  for (const unsigned threads : {1u, 2u}) {
    put("index_" + std::to_string(threads) + "_s", best_wall[threads]);
    put("index_" + std::to_string(threads) + "_cpu_s", best_cpu[threads]);
  }
  put("index_entries", static_cast<double>(index->entries().size()));
  put("index_links", static_cast<double>(index->link_count()));
  put("index_link_bytes", static_cast<double>(index->link_bytes()));
  put("index_texts", static_cast<double>(index->text_count()));
  put("index_peak_mib", peak_rss_mib());

  // used_by of random keys of the world (all of them are nodes).
  std::mt19937 rng(29);
  constexpr std::size_t LOOKUPS = 200000;
  std::size_t found = 0;
  const auto start = Clock::now();
  for (std::size_t k = 0; k < LOOKUPS; ++k) {
    const auto entry = index->entries().at(rng() % index->entries().size());
    found += index->used_by(entry.ns, entry.file_id).size();
  }
  put("used_by_per_s", static_cast<double>(LOOKUPS) / seconds_since(start));
  put("used_by_links_per_lookup", static_cast<double>(found) / LOOKUPS);
  std::printf("%s}\n", json.c_str());
  return 0;
}
