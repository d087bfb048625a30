// Figures on a retail-scale world (qv sample --scale retail) and its
// stripped archive, each beside a baseline from the same run, printed as one
// JSON object for bench/report.py:
//   - DatDatabase::open of each database against reading its directory
//     nodes raw, and the heap an open directory keeps per entry;
//   - reading a file whole with read(2), and decompressing every frame of
//     the archive from memory on one thread: the baselines of `qv verify`;
//   - subdividing every landblock at factor 4 on one and on two threads;
//   - random reads through one DatDatabase and one QvaReader (mmap) shared
//     by 1, 2 and 4 threads.
//
//   quorvane_bench_world PORTAL.dat CELL.dat ARCHIVE.qva

#include <algorithm>
#include <fcntl.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <zstd.h>

#include "quorvane/dat/archive.hpp"
#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/landblock.hpp"
#include "quorvane/dat/terrain_subdiv.hpp"
#include "standalone.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::bench;

/// The best of `runs` timings of `f`, in seconds.
template <class F>
double best_of(int runs, F&& f) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    f();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

void pread_exact(int fd, std::uint8_t* to, std::size_t size, std::uint64_t offset) {
  if (::pread(fd, to, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) die("short pread");
}

/// Reads every directory node of a database with raw preads, block by
/// block as the container chains them, walking the branches depth first:
/// the I/O an open cannot avoid, without decoding or indexing entries.
std::size_t read_nodes_raw(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open " + path);
  std::uint32_t header[2];  // block_size, file_size
  pread_exact(fd, reinterpret_cast<std::uint8_t*>(header), 8, DatHeader::OFFSET + 4);
  std::uint32_t root = 0;
  pread_exact(fd, reinterpret_cast<std::uint8_t*>(&root), 4, DatHeader::OFFSET + 0x20);
  const std::uint32_t block = header[0];
  std::vector<std::uint8_t> node(DatDirectoryNode::SIZE + block);
  std::vector<std::uint32_t> pending{root};
  std::size_t nodes = 0;
  while (!pending.empty()) {
    std::uint32_t at = pending.back();
    pending.pop_back();
    for (std::size_t filled = 0; filled < DatDirectoryNode::SIZE && at != 0; filled += block - 4) {
      std::uint8_t link[4];
      pread_exact(fd, link, 4, at);
      pread_exact(fd, node.data() + filled, block - 4, at + 4);
      std::memcpy(&at, link, 4);
    }
    ++nodes;
    std::uint32_t branches[DatDirectoryNode::BRANCHES];
    std::memcpy(branches, node.data(), sizeof branches);
    if (branches[0] == 0) continue;
    std::uint32_t count = 0;
    std::memcpy(&count, node.data() + 4 * DatDirectoryNode::BRANCHES, 4);
    for (std::uint32_t b = std::min<std::uint32_t>(count, DatDirectoryNode::BRANCHES - 1) + 1; b-- > 0;) {
      if (branches[b] != 0) pending.push_back(branches[b]);
    }
  }
  ::close(fd);
  return nodes;
}

struct OpenFigures {
  double open_s = 0, raw_s = 0, bytes_per_entry = 0;
  std::size_t entries = 0;
};

OpenFigures measure_open(const std::string& path) {
  OpenFigures out;
  out.open_s = best_of(3, [&] {
    auto db = DatDatabase::open(path);
    if (!db) die(path + ": " + db.error().to_string());
  });
  out.raw_s = best_of(3, [&] { read_nodes_raw(path); });
  const auto before = ::mallinfo2().uordblks;
  auto db = DatDatabase::open(path);
  const auto after = ::mallinfo2().uordblks;
  out.entries = db->files.size();
  out.bytes_per_entry = static_cast<double>(after - before) / static_cast<double>(out.entries);
  return out;
}

/// Subdivides every landblock at `factor` on `threads` threads, each
/// landblock with its four neighbours, and returns the seconds taken.
double subdivide_world(const std::vector<std::pair<std::uint32_t, TerrainSubdivInputs>>& inputs,
                       std::uint32_t factor, unsigned threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t k; (k = next.fetch_add(1)) < inputs.size();) {
        auto mesh = subdivide_landblock(inputs[k].second, factor, 0x5EED);
        if (!mesh) failed = true;
      }
    });
  }
  for (auto& t : pool) t.join();
  if (failed) die("subdivide_landblock failed");
  return seconds_since(start);
}

/// Fetches `per_thread` random ids on each of `threads` threads through
/// `fetch`; returns bytes per second over all threads.
template <class Fetch>
double concurrent_reads(const std::vector<std::uint32_t>& ids, unsigned threads, std::size_t per_thread,
                        Fetch&& fetch) {
  std::atomic<std::uint64_t> bytes{0};
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::mt19937 rng(100 + t);
      std::uint64_t mine = 0;
      for (std::size_t k = 0; k < per_thread; ++k) mine += fetch(ids[rng() % ids.size()]);
      bytes += mine;
    });
  }
  for (auto& t : pool) t.join();
  return static_cast<double>(bytes.load()) / seconds_since(start);
}

/// The CPU seconds this thread has run.
double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Timing {
  double wall_s = 0, cpu_s = 0;
};

/// The floor of `qv verify`: every compressed entry's frame of the archive,
/// already in memory, decompressed with ZSTD_decompressDCtx into a buffer
/// kept from one entry to the next, on one thread (the stored-only entries
/// cost verify a copy at most). Best of three, wall and CPU seconds (on a
/// loaded machine the CPU time is the steadier figure).
Timing decompress_frames(const std::string& archive_path) {
  auto archive = QvaReader::open_mmap(archive_path);
  if (!archive) die(archive.error().to_string());
  auto entries = archive->entries();
  if (!entries) die(entries.error().to_string());
  const auto whole = archive->read_stored(0, archive->file_len());
  if (!whole) die(whole.error().to_string());
  std::vector<std::uint8_t> out;
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  Timing best{1e30, 1e30};
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_seconds();
    for (const auto& e : *entries) {
      if (!e.is_compressed()) continue;
      if (out.size() < e.size) out.resize(e.size);
      const auto n = ZSTD_decompressDCtx(dctx, out.data(), out.size(), whole->data() + e.offset, e.comp_size);
      if (ZSTD_isError(n) || n != e.size) die("a frame of the archive does not decompress");
    }
    best.wall_s = std::min(best.wall_s, seconds_since(start));
    best.cpu_s = std::min(best.cpu_s, thread_cpu_seconds() - cpu_start);
  }
  ZSTD_freeDCtx(dctx);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORTAL.dat CELL.dat ARCHIVE.qva\n", argv[0]);
    return 2;
  }
  const std::string portal_path = argv[1], cell_path = argv[2], archive_path = argv[3];
  std::string json = "{";
  auto put = [&](const std::string& key, double value) {
    if (json.size() > 1) json += ", ";
    json += "\"" + key + "\": " + std::to_string(value);
  };

  for (const auto& [name, path] : {std::pair{"portal", portal_path}, std::pair{"cell", cell_path}}) {
    const auto figures = measure_open(path);
    put(std::string("open_") + name + "_s", figures.open_s);
    put(std::string("open_") + name + "_raw_s", figures.raw_s);
    put(std::string("open_") + name + "_entries", static_cast<double>(figures.entries));
    put(std::string("open_") + name + "_bytes_per_entry", figures.bytes_per_entry);
  }

  std::uint64_t archive_bytes = 0;
  put("read_archive_s", best_of(3, [&] { archive_bytes = read_whole(archive_path); }));
  put("archive_bytes", static_cast<double>(archive_bytes));
  const auto frames = decompress_frames(archive_path);
  put("decompress_frames_s", frames.wall_s);
  put("decompress_frames_cpu_s", frames.cpu_s);

  // Every landblock's terrain, decoded once; the subdivision is what is timed.
  auto cell = DatDatabase::open(cell_path);
  if (!cell) die(cell.error().to_string());
  std::unordered_map<std::uint32_t, CellLandblock> terrain;
  for (const auto& entry : cell->files) {
    if ((entry.id & 0xFFFF) != 0xFFFF) continue;
    auto bytes = cell->get_file(entry.id);
    auto landblock = bytes ? CellLandblock::unpack(*bytes) : std::unexpected(bytes.error());
    if (!landblock) die(landblock.error().to_string());
    terrain.emplace(entry.id >> 16, std::move(*landblock));
  }
  std::vector<std::pair<std::uint32_t, TerrainSubdivInputs>> inputs;
  const auto find = [&](int x, int y) -> const CellLandblock* {
    if (x < 0 || y < 0 || x > 255 || y > 255) return nullptr;
    auto it = terrain.find(static_cast<std::uint32_t>((x << 8) | y));
    return it == terrain.end() ? nullptr : &it->second;
  };
  for (const auto& [xy, landblock] : terrain) {
    const int x = static_cast<int>(xy >> 8), y = static_cast<int>(xy & 0xFF);
    inputs.emplace_back(xy, terrain_subdiv_inputs(landblock, 2.0f,
                                                  {find(x + 1, y), find(x - 1, y), find(x, y + 1), find(x, y - 1)}));
  }
  std::ranges::sort(inputs, {}, &std::pair<std::uint32_t, TerrainSubdivInputs>::first);
  put("landblocks", static_cast<double>(inputs.size()));
  put("subdivide_1_s", subdivide_world(inputs, 4, 1));
  put("subdivide_2_s", subdivide_world(inputs, 4, 2));

  // Random reads of portal resources through one shared reader of each kind.
  auto portal = DatDatabase::open(portal_path);
  if (!portal) die(portal.error().to_string());
  std::vector<std::uint32_t> portal_ids;
  for (const auto& entry : portal->files) portal_ids.push_back(entry.id);
  auto archive = QvaReader::open_mmap(archive_path);
  if (!archive) die(archive.error().to_string());
  auto entries = archive->entries();
  if (!entries) die(entries.error().to_string());
  std::vector<std::uint32_t> archive_ids;
  for (const auto& e : *entries) {
    if (e.namespace_str() == EOR_PORTAL_NAMESPACE) archive_ids.push_back(e.file_id);
  }
  constexpr std::size_t READS = 20000;
  for (unsigned threads : {1u, 2u, 4u}) {
    put("dat_reads_" + std::to_string(threads), concurrent_reads(portal_ids, threads, READS / threads, [&](std::uint32_t id) {
          auto bytes = portal->get_file(id);
          if (!bytes) die(bytes.error().to_string());
          return bytes->size();
        }));
    put("qva_reads_" + std::to_string(threads),
        concurrent_reads(archive_ids, threads, READS / threads, [&](std::uint32_t id) {
          auto bytes = archive->get_file_in_namespace(EOR_PORTAL_NAMESPACE, id);
          if (!bytes) die(bytes.error().to_string());
          return bytes->size();
        }));
  }
  std::printf("%s}\n", json.c_str());
  return 0;
}
