// DatDatabase: file reads over chained blocks and opening a large directory,
// each beside raw preads of the same bytes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "fixtures.hpp"
#include "quorvane/dat/dat_database.hpp"

namespace quorvane::bench {
namespace {

/// Fills `buffer` from `offset` with one pread; aborts the run when it cannot.
void pread_exact(benchmark::State& state, int fd, std::span<std::uint8_t> buffer, std::uint64_t offset) {
  if (::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(buffer.size())) {
    state.SkipWithError("short pread");
  }
}

void BM_DatGetFile(benchmark::State& state) {
  const auto& fixture = stream_fixture();
  auto db = DatDatabase::open(fixture.path);
  if (!db) return state.SkipWithError(db.error().to_string().c_str());
  std::size_t next = 0;
  for (auto _ : state) {
    auto bytes = db->get_file(fixture.ids[next]);
    benchmark::DoNotOptimize(bytes->data());
    next = (next + 1) % fixture.ids.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fixture.file_size);
}
BENCHMARK(BM_DatGetFile);

/// One pread of the same byte count from the same file (hot page cache).
void BM_DatGetFile_Baseline_Pread(benchmark::State& state) {
  const auto& fixture = stream_fixture();
  const int fd = ::open(fixture.path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<std::uint8_t> buffer(fixture.file_size);
  std::size_t next = 0;
  for (auto _ : state) {
    pread_exact(state, fd, buffer, fixture.offsets[next] + 4);
    benchmark::DoNotOptimize(buffer.data());
    next = (next + 1) % fixture.offsets.size();
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fixture.file_size);
}
BENCHMARK(BM_DatGetFile_Baseline_Pread);

void BM_DatOpen(benchmark::State& state) {
  const auto& fixture = directory_fixture();
  for (auto _ : state) {
    auto db = DatDatabase::open(fixture.path);
    if (!db) return state.SkipWithError(db.error().to_string().c_str());
    benchmark::DoNotOptimize(db->files.size());
  }
  // Heap bytes an open database keeps (allocator overhead included).
  const auto before = ::mallinfo2().uordblks;
  auto db = DatDatabase::open(fixture.path);
  const auto after = ::mallinfo2().uordblks;
  state.counters["entries"] = static_cast<double>(db->files.size());
  state.counters["directory_bytes_per_entry"] =
      static_cast<double>(after - before) / static_cast<double>(fixture.entry_count);
}
BENCHMARK(BM_DatOpen)->Unit(benchmark::kMillisecond);

/// Opens the file and reads every directory node's blocks with pread,
/// following each node's block link.
void BM_DatOpen_Baseline_ReadNodes(benchmark::State& state) {
  const auto& fixture = directory_fixture();
  constexpr std::uint32_t BLOCK = 1024;
  std::vector<std::uint8_t> node(DatDirectoryNode::SIZE + 2 * BLOCK);
  for (auto _ : state) {
    const int fd = ::open(fixture.path.c_str(), O_RDONLY | O_CLOEXEC);
    for (auto offset : fixture.node_offsets) {
      std::uint32_t block = offset;
      std::size_t filled = 0;
      while (filled < DatDirectoryNode::SIZE) {
        pread_exact(state, fd, std::span(node).subspan(filled, BLOCK), block);
        std::memcpy(&block, node.data() + filled, 4);
        filled += BLOCK - 4;
        if (block == 0) break;
      }
      benchmark::DoNotOptimize(node.data());
    }
    ::close(fd);
  }
}
BENCHMARK(BM_DatOpen_Baseline_ReadNodes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane::bench
