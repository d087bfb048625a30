// The world queries on a retail-scale world (`qv sample --scale retail`),
// beside Embree 3 given the same triangles:
//   - rays through 3 x 3 landblocks around the landblock with the most
//     interior cells: the same random rays through World's reader and
//     through one Embree scene of every placed triangle of those landblocks
//     (rtcIntersect1, single rays), one thread and two;
//   - ground queries per second over the same landblocks, cached, one
//     thread and two; cell_at in the dungeon landblock;
//   - the first query on landblocks not yet cached, and their bytes;
//   - every landblock of the world built once on two threads within the
//     default cache bound: time and peak memory.
//
//   quorvane_bench_query WORLD_DIR [--no-whole-world] [--only cold|rays|ground|cells|world ...]
//
// Prints one table: figure, value, baseline, ratio, target, met.

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <embree3/rtcore.h>
#include <fmt/format.h>

#include "quorvane/dat/catalogue.hpp"
#include "quorvane/export/world_query.hpp"

using namespace quorvane;
using Clock = std::chrono::steady_clock;

namespace {

// Wall-clock seconds on the steady clock since `start`.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double thread_cpu_seconds() {
  timespec t{};
  // CLOCK_THREAD_CPUTIME_ID counts only the calling thread's CPU time, so each worker measures
  // itself, unaffected by the other worker or by other processes.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

/// A run's wall time and the CPU time its threads spent, in seconds. The
/// machine is shared, so CPU time is the fair measure of one thread's
/// speed; wall time is what two threads gain over one.
struct Timing {
  // Both fields start huge so that the first std::min against a real run always takes the measured
  // value.
  double wall = 1e300, cpu = 1e300;
};

/// Runs work(thread, first, last) over [0, n) split into `threads` equal
/// parts, each on its own thread.
template <class Work>
Timing timed_split(std::size_t n, unsigned threads, Work&& work) {
  const auto start = Clock::now();
  std::vector<double> cpu(threads);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    // Each worker captures its own index t by value and shares everything else. It writes only
    // cpu[t], so no lock is needed, and the join below orders those writes before the sum.
    pool.emplace_back([&, t] {
      const double begin = thread_cpu_seconds();
      // Integer bounds split [0, n) without gaps. With n = 400,000 and two threads they are [0,
      // 200,000) and [200,000, 400,000). The last part always ends at exactly n.
      work(t, n * t / threads, n * (t + 1) / threads);
      cpu[t] = thread_cpu_seconds() - begin;
    });
  }
  for (auto& p : pool) p.join();
  // Wall time is taken after every join and therefore includes thread start-up. CPU time is the
  // sum over all threads.
  Timing timing{seconds_since(start), 0.0};
  for (const auto c : cpu) timing.cpu += c;
  return timing;
}

/// The best wall and the best CPU time of `tries` runs.
template <class Work>
Timing best_of(int tries, std::size_t n, unsigned threads, Work&& work) {
  Timing best;
  for (int i = 0; i < tries; ++i) {
    const auto t = timed_split(n, threads, work);
    // The wall and CPU minima are taken independently, so they may come from different tries.
    best.wall = std::min(best.wall, t.wall);
    best.cpu = std::min(best.cpu, t.cpu);
  }
  return best;
}

/// Runs a and b in turn `tries` times, so both meet the same load; their best timings.
template <class A, class B>
std::pair<Timing, Timing> interleaved(int tries, std::size_t n, unsigned threads, A&& a, B&& b) {
  Timing ta, tb;
  for (int i = 0; i < tries; ++i) {
    // a and b alternate within each try, so a slow stretch on the machine hits both rather than
    // only one of them.
    const auto x = timed_split(n, threads, a), y = timed_split(n, threads, b);
    ta = {std::min(ta.wall, x.wall), std::min(ta.cpu, x.cpu)};
    tb = {std::min(tb.wall, y.wall), std::min(tb.cpu, y.cpu)};
  }
  return {ta, tb};
}

// One printed row of the result table. Every column is preformatted text, and an empty string
// leaves that cell blank.
struct Row {
  std::string figure, value, baseline, ratio, target, met;
};

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux, ru_maxrss is the peak resident set of the whole process in KiB, so it reflects
  // everything that ran before the call.
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORLD_DIR [--no-whole-world] [--only cold|rays|ground|cells|world ...]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::set<std::string> only;
  bool whole_world = true;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-whole-world") == 0) {
      whole_world = false;
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      // --only takes the next argument as a part name. A trailing --only without a name falls
      // through to the unknown-argument error.
      only.insert(argv[++i]);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  // With no --only, every part runs.
  const auto wanted = [&](const char* part) { return only.empty() || only.contains(part); };
  // When --only is given, the whole-world part runs only if "world" is named, which overrides
  // --no-whole-world either way.
  if (!only.empty()) whole_world = only.contains("world");
  std::vector<Catalogue::Layer> layers;
  for (const auto* name : {"client_cell_1.dat", "client_portal.dat"}) {
    auto file = open_file(dir + "/" + name);
    if (!file) {
      std::fprintf(stderr, "%s/%s: %s\n", dir.c_str(), name, file.error().to_string().c_str());
      return 1;
    }
    // Both database files must open, and the cell file becomes the first layer, before the portal
    // file.
    layers.push_back(Catalogue::layer(dir + "/" + name, *file));
  }
  const Catalogue catalogue(std::move(layers));
  auto index = EntryIndex::build(catalogue.resolver());
  if (!index) return 1;

  // The landblock with the most interior cells, and the 3 x 3 around it.
  std::vector<std::uint32_t> cells_per(256 * 256);
  const auto range = index->range(EOR_CELL_NAMESPACE);
  for (auto i = range.first; i < range.last; ++i) {
    const auto id = index->at(i).file_id;
    // File ids are split into a landblock (high 16 bits) and a low 16-bit part. Only low parts in
    // [0x0100, 0xFFFE) are counted. For example, id 0xA9B40105 adds one to cells_per[0xA9B4].
    if ((id & 0xFFFF) >= 0x0100 && (id & 0xFFFF) < 0xFFFE) ++cells_per[id >> 16];
  }
  // max_element returns the first of any tied maxima. If nothing was counted, the result is
  // landblock 0.
  const auto dungeon = static_cast<std::uint32_t>(std::max_element(cells_per.begin(), cells_per.end()) - cells_per.begin());
  // Clamping to 1..253 keeps the 3 x 3 region from dx-1 to dx+1 inside 0..254. A landblock at row
  // 255 therefore gets the region 252..254, which does not contain it.
  const std::uint32_t dx = std::clamp<std::uint32_t>(dungeon >> 8, 1, 253), dy = std::clamp<std::uint32_t>(dungeon & 0xFF, 1, 253);
  std::fprintf(stderr, "region around landblock %02X%02X (%u interior cells)\n", dungeon >> 8, dungeon & 0xFF,
               cells_per[dungeon]);

  // World::create's result is dereferenced without a check.
  auto world = *World::create(catalogue.shared_resolver());
  std::vector<Row> rows;

  // ---- Cold start: the first query on landblocks not yet cached -----------------------
  if (wanted("cold")) {
    std::mt19937 rng(5);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> picks;
    while (picks.size() < 300) {
      const auto x = rng() % 255, y = rng() % 255;
      // Only landblocks whose Chebyshev distance from the region centre exceeds 2 are kept, so
      // none of them lies in the 3 x 3 region that the later parts cache.
      if (std::max(x > dx ? x - dx : dx - x, y > dy ? y - dy : dy - y) > 2) picks.emplace_back(x, y);
    }
    std::uint64_t bytes = 0;
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_seconds();
    // preload returns the bytes of the landblock it builds. Their sum, divided by the number of
    // picks, gives the mean memory per landblock.
    for (const auto& [x, y] : picks) bytes += world.preload(x, y);
    const double per_cpu = (thread_cpu_seconds() - cpu_start) / picks.size();
    const double per = seconds_since(start) / picks.size();
    rows.push_back({"cold landblock (CPU)", fmt::format("{:.2f} ms", per_cpu * 1e3), fmt::format("wall {:.2f} ms", per * 1e3),
                    "", "none set", ""});
    rows.push_back({"memory per landblock", fmt::format("{:.1f} KiB", bytes / 1024.0 / picks.size()), "", "", "none set", ""});
    const auto dungeon_start = Clock::now();
    const double dungeon_cpu_start = thread_cpu_seconds();
    const auto dungeon_bytes = world.preload(dungeon >> 8, dungeon & 0xFF);
    const double dungeon_cpu = thread_cpu_seconds() - dungeon_cpu_start;
    // The divisor is at least 1, so a landblock with no interior cells cannot divide by zero. For
    // example, 400 ms over 200 cells gives 2 ms per cell, which meets the 5 ms target.
    const double per_cell = dungeon_cpu * 1e3 / std::max(1u, cells_per[dungeon]);
    rows.push_back({fmt::format("cold dungeon landblock, {} cells (CPU)", cells_per[dungeon]),
                    fmt::format("{:.0f} ms", dungeon_cpu * 1e3), fmt::format("wall {:.0f} ms", seconds_since(dungeon_start) * 1e3),
                    "", "", ""});
    rows.push_back({"cold dungeon per cell (CPU)", fmt::format("{:.2f} ms", per_cell), "", "", "<= 5 ms",
                    per_cell <= 5.0 ? "yes" : "no"});
    rows.push_back({"memory of the dungeon landblock", fmt::format("{:.1f} KiB", dungeon_bytes / 1024.0), "", "", "", ""});
  }

  // World coordinates of the region's lowest x and y corner. Both Embree vertices and Embree rays
  // are shifted by this offset.
  const double ox = (dx - 1) * LANDBLOCK_SIZE_M, oy = (dy - 1) * LANDBLOCK_SIZE_M;
  // ---- Rays against Embree -------------------------------------------------------------
  if (wanted("rays")) {
  std::vector<WorldTriangle> triangles;
  for (auto x = dx - 1; x <= dx + 1; ++x) {
    for (auto y = dy - 1; y <= dy + 1; ++y) {
      auto t = world.triangles(x, y);
      triangles.insert(triangles.end(), t.begin(), t.end());
    }
  }
  double zlo = 1e300, zhi = -1e300;
  for (const auto& t : triangles) {
    // Vertical extent of the region's triangles. Ray origins are drawn between these heights.
    for (const auto& c : t.corners) zlo = std::min(zlo, c.z), zhi = std::max(zhi, c.z);
  }
  std::fprintf(stderr, "%zu triangles in the region, z from %.1f to %.1f\n", triangles.size(), zlo, zhi);

  // The Embree device is limited to one thread so that Embree's own work matches the single caller
  // thread in the one-thread runs.
  RTCDevice device = rtcNewDevice("threads=1");
  RTCScene scene = rtcNewScene(device);
  RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  // Every triangle gets three vertices of its own, with no sharing, so triangle i uses vertices
  // 3i..3i+2 and floats 9i..9i+8.
  auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                               3 * sizeof(float), 3 * triangles.size()));
  auto* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                 3 * sizeof(unsigned), triangles.size()));
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      const auto& c = triangles[i].corners[k];
      // Subtracting ox and oy before narrowing to float keeps the coordinates near zero, where
      // float has the most precision. The raycasts at ours_run use unshifted doubles.
      vertices[9 * i + 3 * k] = static_cast<float>(c.x - ox);
      vertices[9 * i + 3 * k + 1] = static_cast<float>(c.y - oy);
      vertices[9 * i + 3 * k + 2] = static_cast<float>(c.z);
      indices[3 * i + k] = static_cast<unsigned>(3 * i + k);
    }
  }
  rtcCommitGeometry(geometry);
  rtcAttachGeometry(scene, geometry);
  // The scene already holds the attached geometry, so the local handle is released. The scene must
  // be committed before any rtcIntersect1 call.
  rtcReleaseGeometry(geometry);
  rtcCommitScene(scene);

  constexpr std::size_t RAYS = 400'000;
  constexpr double RAY_LENGTH = 300.0;
  std::vector<WorldRay> rays(RAYS);
  {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> along(0, 3 * LANDBLOCK_SIZE_M), up(zlo, zhi), unit(-1, 1);
    for (auto& ray : rays) {
      WorldPoint d;
      // A point is drawn in the cube [-1, 1]^3 until it falls inside the unit ball and away from
      // zero, then normalised. This gives directions spread evenly over the sphere.
      do d = {unit(rng), unit(rng), unit(rng)};
      while (d.x * d.x + d.y * d.y + d.z * d.z > 1 || d.x * d.x + d.y * d.y + d.z * d.z < 1e-6);
      const double n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      // Origins are uniform over the region's square and over its triangles' height range, and
      // every ray has length 300.
      ray = WorldRay{{ox + along(rng), oy + along(rng), up(rng)}, {d.x / n, d.y / n, d.z / n}, RAY_LENGTH};
    }
  }
  std::vector<float> embree_t(RAYS), ours_t(RAYS);
  std::vector<char> ours_outside(RAYS);
  const auto embree_run = [&](unsigned, std::size_t first, std::size_t last) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    for (auto i = first; i < last; ++i) {
      const auto& r = rays[i];
      RTCRayHit rh{};
      rh.ray.org_x = static_cast<float>(r.origin.x - ox);
      rh.ray.org_y = static_cast<float>(r.origin.y - oy);
      rh.ray.org_z = static_cast<float>(r.origin.z);
      rh.ray.dir_x = static_cast<float>(r.direction.x);
      rh.ray.dir_y = static_cast<float>(r.direction.y);
      rh.ray.dir_z = static_cast<float>(r.direction.z);
      rh.ray.tnear = 0.0f;
      // rtcIntersect1 lowers tfar to the hit distance on a hit and leaves geomID invalid on a
      // miss. A miss is recorded as -1.
      rh.ray.tfar = static_cast<float>(r.max_distance);
      rh.ray.mask = 0xFFFFFFFFu;
      rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
      rtcIntersect1(scene, &context, &rh);
      embree_t[i] = rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1.0f : rh.ray.tfar;
    }
  };
  const auto ours_run = [&](unsigned, std::size_t first, std::size_t last) {
    // Each call makes its own reader, so each thread queries through a separate reader.
    auto reader = world.reader();
    for (auto i = first; i < last; ++i) {
      const auto& r = rays[i];
      const auto a = reader.raycast(r.origin, r.direction, r.max_distance);
      ours_t[i] = a.hit ? static_cast<float>(a.hit->distance) : -1.0f;
      // A hit is flagged when its point lies outside the region's square, where Embree has no
      // triangles.
      ours_outside[i] = a.hit && (a.hit->point.x < ox || a.hit->point.y < oy || a.hit->point.x >= ox + 3 * LANDBLOCK_SIZE_M ||
                                  a.hit->point.y >= oy + 3 * LANDBLOCK_SIZE_M);
    }
  };
  ours_run(0, 0, 1000);  // the region's landblocks are cached before timing
  // These one-thread runs also fill embree_t, ours_t and ours_outside with the results that the
  // agreement check reads. The two-thread runs come only after that check.
  const auto [e1, o1] = interleaved(3, RAYS, 1, embree_run, ours_run);
  // Embree holds the region alone; the world goes on beyond it, so a ray
  // Embree lets out may hit there.
  std::size_t agree = 0, hits_found = 0;
  for (std::size_t i = 0; i < RAYS; ++i) {
    hits_found += ours_t[i] >= 0;
    const bool beyond = ours_t[i] >= 0 && embree_t[i] < 0 && ours_outside[i];
    // A ray agrees if both miss, if the two distances differ by under 1e-3, or if only the world
    // hit and that hit lay outside the region. A ray that Embree hits and the world misses never
    // agrees.
    agree += (ours_t[i] < 0 && embree_t[i] < 0) || std::abs(ours_t[i] - embree_t[i]) < 1e-3f || beyond;
  }
  const auto [e2, o2] = interleaved(3, RAYS, 2, embree_run, ours_run);
  // Millions of rays per second. For example, 400,000 rays in 0.2 s gives 2.00 M/s.
  const auto mrays = [](double s) { return RAYS / s / 1e6; };
  // One thread: rays per CPU-second against Embree's in the same run.
  const double ratio = e1.cpu / o1.cpu;
  rows.push_back({"rays, 1 thread (per CPU-s)", fmt::format("{:.2f} M/s", mrays(o1.cpu)),
                  fmt::format("Embree {:.2f} M/s", mrays(e1.cpu)), fmt::format("{:.2f}", ratio), ">= 0.8 x Embree",
                  ratio >= 0.8 ? "yes" : "no"});
  rows.push_back({"rays, 1 thread (wall)", fmt::format("{:.2f} M/s", mrays(o1.wall)),
                  fmt::format("Embree {:.2f} M/s", mrays(e1.wall)), fmt::format("{:.2f}", e1.wall / o1.wall), "", ""});
  rows.push_back({"rays, 2 threads (wall)", fmt::format("{:.2f} M/s", mrays(o2.wall)),
                  fmt::format("Embree {:.2f} M/s", mrays(e2.wall)), fmt::format("{:.2f}", e2.wall / o2.wall), "", ""});
  // Wall speedup from one thread to two. For example, 1.0 s on one thread and 0.55 s on two gives
  // 1.82x, which meets the 1.8x target.
  rows.push_back({"rays, 2 threads over 1 (wall)", fmt::format("{:.2f}x", o1.wall / o2.wall),
                  fmt::format("Embree {:.2f}x", e1.wall / e2.wall), "", ">= 1.8x",
                  o1.wall / o2.wall >= 1.8 ? "yes" : "no"});
  // Rays per CPU-second on two threads over one: below 1 when the threads
  // slow each other (locks, shared lines), whatever the machine's load.
  rows.push_back({"rays, 2 threads' CPU efficiency", fmt::format("{:.2f}", o1.cpu / o2.cpu),
                  fmt::format("Embree {:.2f}", e1.cpu / e2.cpu), "", "", ""});
  rows.push_back({"rays agreeing with Embree in the region", fmt::format("{:.4f} %", 100.0 * agree / RAYS),
                  fmt::format("{:.1f} % hit", 100.0 * hits_found / RAYS), "", "", ""});
  // Released only after every run that uses the scene has finished.
  rtcReleaseScene(scene);
  rtcReleaseDevice(device);

  }

  // ---- ground and cell_at, cached -------------------------------------------------------
  if (wanted("ground")) {
    constexpr std::size_t POINTS = 4'000'000;
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> along(0, 3 * LANDBLOCK_SIZE_M);
    std::vector<std::array<double, 2>> points(POINTS);
    for (auto& p : points) p = {ox + along(rng), oy + along(rng)};
    // One slot per thread, for up to two threads. Each worker stores its sum so that the ground
    // queries stay in use.
    std::vector<double> sink(2);
    const auto run = [&](unsigned t, std::size_t first, std::size_t last) {
      auto reader = world.reader();
      double sum = 0;
      // The ground result's z is dereferenced without a check, so every point in the region is
      // assumed to have ground.
      for (auto i = first; i < last; ++i) sum += reader.ground(points[i][0], points[i][1]).ground->z;
      sink[t] = sum;
    };
    // Both runs reuse the landblocks cached by earlier parts. Without the rays part, the first try
    // also pays for caching.
    const auto g1 = best_of(3, POINTS, 1, run), g2 = best_of(3, POINTS, 2, run);
    rows.push_back({"ground, 1 thread (per CPU-s)", fmt::format("{:.1f} M/s", POINTS / g1.cpu / 1e6),
                    fmt::format("wall {:.1f} M/s", POINTS / g1.wall / 1e6), "", ">= 20 M/s",
                    POINTS / g1.cpu >= 20e6 ? "yes" : "no"});
    rows.push_back({"ground, 2 threads (wall)", fmt::format("{:.1f} M/s", POINTS / g2.wall / 1e6),
                    fmt::format("CPU efficiency {:.2f}", g1.cpu / g2.cpu), fmt::format("{:.2f}x", g1.wall / g2.wall),
                    "", ""});
  }
  if (wanted("cells")) {
    // Points within the dungeon's cells' reach: the landblock's square, from
    // its deepest cell to the terrain.
    const double lx = (dungeon >> 8) * LANDBLOCK_SIZE_M, ly = (dungeon & 0xFF) * LANDBLOCK_SIZE_M;
    const auto own = world.triangles(dungeon >> 8, dungeon & 0xFF);
    double low = 1e300, high = -1e300;
    // Only cell-owned triangles set the height range. Terrain and other owners are skipped.
    for (const auto& t : own) {
      if (t.owner.kind != HitKind::Cell) continue;
      for (const auto& c : t.corners) low = std::min(low, c.z), high = std::max(high, c.z);
    }
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> along(0, LANDBLOCK_SIZE_M), up(low, high);
    constexpr std::size_t CELL_POINTS = 1'000'000;
    std::vector<WorldPoint> points(CELL_POINTS);
    for (auto& p : points) p = {lx + along(rng), ly + along(rng), up(rng)};
    std::vector<std::size_t> inside(2);
    const auto run = [&](unsigned t, std::size_t first, std::size_t last) {
      auto reader = world.reader();
      std::size_t n = 0;
      // Each worker counts the points that fall inside some cell.
      for (auto i = first; i < last; ++i) n += reader.cell_at(points[i].x, points[i].y, points[i].z).cell.has_value();
      inside[t] = n;
    };
    const auto c1 = best_of(3, CELL_POINTS, 1, run), c2 = best_of(3, CELL_POINTS, 2, run);
    rows.push_back({"cell_at in the dungeon, 1 thread (CPU-s)", fmt::format("{:.1f} M/s", CELL_POINTS / c1.cpu / 1e6),
                    fmt::format("{:.1f} % inside a cell", 100.0 * (inside[0] + inside[1]) / CELL_POINTS), "",
                    "none set", ""});
    rows.push_back({"cell_at in the dungeon, 2 threads (wall)", fmt::format("{:.1f} M/s", CELL_POINTS / c2.wall / 1e6),
                    "", fmt::format("{:.2f}x", c1.wall / c2.wall), "none set", ""});
  }

  // ---- The whole world built once, on two threads, within the cache bound -------------------
  if (whole_world) {
    // Run alone (--only world) for the peak to be this row's own.
    auto fresh = *World::create(catalogue.shared_resolver());
    std::atomic<std::uint32_t> next{0};
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    std::atomic<std::uint64_t> built_bytes{0};
    // Two workers, this thread and `other`, take landblock indices from a shared atomic counter
    // until all 65,536 are built. Index i maps to x = i / 256 and y = i % 256, so row and column
    // 255 are included.
    const auto work = [&] {
      for (auto i = next.fetch_add(1); i < 256u * 256u; i = next.fetch_add(1)) built_bytes += fresh.preload(i / 256, i % 256);
    };
    std::thread other(work);
    work();
    other.join();
    const double wall = seconds_since(start);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Process-wide user plus system CPU, summed over all threads, in seconds. The difference of
    // the two readings is the CPU cost of the build.
    const auto cpu_of = [](const rusage& r) {
      return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
    };
    const auto stats = fresh.cache_stats();
    rows.push_back({"whole world built, 2 threads", fmt::format("{:.1f} s", wall),
                    fmt::format("{:.0f} CPU-s, {:.0f} MiB built", cpu_of(after) - cpu_of(before), built_bytes / 1048576.0),
                    "", "", ""});
    // Bytes still in the cache after the build are compared with the default bound, which is shown
    // in MiB by shifting right by 20.
    rows.push_back({"whole world: cache at the end", fmt::format("{:.0f} MiB", stats.bytes / 1048576.0),
                    fmt::format("{} landblocks", stats.landblocks), "",
                    fmt::format("<= {} MiB", DEFAULT_WORLD_CACHE_BYTES >> 20),
                    stats.bytes <= DEFAULT_WORLD_CACHE_BYTES ? "yes" : "no"});
  }
  // Peak for the whole process up to this point, so it includes every part that ran earlier.
  rows.push_back({"peak memory of the process", fmt::format("{:.0f} MiB", peak_kib() / 1024.0), "", "", "", ""});

  // Fixed-width columns align the header with every row printed below it.
  std::printf("%-40s %-16s %-28s %-8s %-18s %s\n", "world queries", "value", "baseline", "ratio", "target", "met");
  for (const auto& r : rows) {
    std::printf("%-40s %-16s %-28s %-8s %-18s %s\n", r.figure.c_str(), r.value.c_str(), r.baseline.c_str(),
                r.ratio.c_str(), r.target.c_str(), r.met.c_str());
  }
  return 0;
}
