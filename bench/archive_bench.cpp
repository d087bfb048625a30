// Archive lookups beside a sorted-array search, and the archive writer
// beside raw zstd over the same entries.

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "fixtures.hpp"
#include "quorvane/dat/archive.hpp"

namespace quorvane::bench {
namespace {

/// The lookup keys in a shuffled order, the same for every source.
const std::vector<std::size_t>& lookup_order() {
  static const std::vector<std::size_t> order = [] {
    std::vector<std::size_t> out(lookup_fixture().entries.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
    std::mt19937 rng(6);
    std::ranges::shuffle(out, rng);
    return out;
  }();
  return order;
}

enum class Source { Mmap, File, Bytes };

void BM_QvaLookup(benchmark::State& state, Source kind) {
  const auto& fixture = lookup_fixture();
  const auto& order = lookup_order();
  auto reader = kind == Source::Mmap   ? QvaReader::open_mmap(fixture.path)
                : kind == Source::File ? QvaReader::open(fixture.path)
                                       : QvaReader::from_bytes(fixture.bytes);
  if (!reader) return state.SkipWithError(reader.error().to_string().c_str());
  std::size_t next = 0;
  for (auto _ : state) {
    const auto& entry = fixture.entries[order[next]];
    auto bytes = reader->get_file_in_namespace(entry.ns, entry.file_id);
    benchmark::DoNotOptimize(bytes->data());
    next = next + 1 == order.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_QvaLookup, mmap, Source::Mmap);
BENCHMARK_CAPTURE(BM_QvaLookup, file, Source::File);
BENCHMARK_CAPTURE(BM_QvaLookup, bytes, Source::Bytes);

/// std::lower_bound over the sorted (namespace, id) keys held in memory,
/// then a copy of the entry's bytes into a new list.
void BM_QvaLookup_Baseline_LowerBound(benchmark::State& state) {
  const auto& fixture = lookup_fixture();
  const auto& order = lookup_order();
  // Namespaces are numbered in their sorted order, so (number, id) sorts as the index.
  std::vector<std::uint64_t> keys;
  std::vector<const std::uint8_t*> data;
  for (const auto& entry : fixture.entries) {
    keys.push_back((std::uint64_t{entry.ns == "eor/portal"} << 32) | entry.file_id);
    data.push_back(entry.data.data());
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const auto& entry = fixture.entries[order[next]];
    const std::uint64_t key = (std::uint64_t{entry.ns == "eor/portal"} << 32) | entry.file_id;
    const auto at = static_cast<std::size_t>(std::ranges::lower_bound(keys, key) - keys.begin());
    std::vector<std::uint8_t> bytes(data[at], data[at] + entry.data.size());
    benchmark::DoNotOptimize(bytes.data());
    next = next + 1 == order.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_QvaLookup_Baseline_LowerBound);

std::int64_t total_bytes(const std::vector<testing::ArchiveEntrySpec>& entries) {
  std::int64_t total = 0;
  for (const auto& entry : entries) total += static_cast<std::int64_t>(entry.data.size());
  return total;
}

void BM_QvaWriterWrite(benchmark::State& state) {
  const auto& entries = writer_entries();
  const auto path = scratch_dir() / "written.qva";
  for (auto _ : state) {
    state.PauseTiming();
    // The previous run's archive goes outside the timing: truncating it
    // is the file system's work, not the writer's.
    std::filesystem::remove(path);
    QvaWriter writer;
    for (const auto& entry : entries) {
      if (!writer.add(entry.ns, entry.file_id, entry.type_id, entry.data)) return state.SkipWithError("add failed");
    }
    state.ResumeTiming();
    auto written = std::move(writer).write(path);
    if (!written) return state.SkipWithError(written.error().to_string().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * total_bytes(entries));
}
BENCHMARK(BM_QvaWriterWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

/// ZSTD_compress at level 3 of every entry, nothing written.
void BM_QvaWriterWrite_Baseline_Zstd(benchmark::State& state) {
  const auto& entries = writer_entries();
  std::vector<std::uint8_t> frame;
  for (auto _ : state) {
    for (const auto& entry : entries) {
      frame.resize(ZSTD_compressBound(entry.data.size()));
      auto n = ZSTD_compress(frame.data(), frame.size(), entry.data.data(), entry.data.size(), 3);
      benchmark::DoNotOptimize(n);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * total_bytes(entries));
}
BENCHMARK(BM_QvaWriterWrite_Baseline_Zstd)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace quorvane::bench
