// The world queries: the landblock cache, the readers that pin what they
// use, and ground, cell_at, raycast, line_of_sight and overlap_sphere over
// the landblock structures (world_landblock.hpp).

#include "quorvane/export/world_query.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "quorvane/dat/landblock.hpp"
#include "quorvane/parallel/worker_pool.hpp"
#include "world_landblock.hpp"

namespace quorvane {

using namespace world_detail;

namespace {

// World extent in metres along each axis; in_world accepts [0, WORLD_M) and walk_landblocks clips
// rays to that square.
constexpr double WORLD_M = WORLD_LANDBLOCKS * LANDBLOCK_SIZE_M;
/// A ray's local origin is put at most this far before a landblock's
/// square, so single precision keeps its resolution; geometry reaching
/// further back than this out of its own square is not seen from there.
constexpr double RAY_LEAD_M = 192.0;

using LandblockPtr = std::shared_ptr<const LandblockWorld>;

// y takes the low eight bits and x the bits above, so (3, 5) gives 0x305; keys stay distinct while
// y is below 256.
std::uint32_t landblock_key(std::uint32_t x, std::uint32_t y) { return (x << 8) | y; }

}  // namespace

// ---- The cache ----------------------------------------------------------------------

struct World::State {
  // Held shared, so the source lives as long as any World copy that owns this state.
  std::shared_ptr<const ResourceSource> source;
  WorldOptions options;

  /// Readers find landblocks under the shared lock; building and letting
  /// go take it alone.
  mutable std::shared_mutex mutex;
  // Woken whenever a build ends, well or by exception, so threads waiting on a key in `building`
  // look again.
  std::condition_variable_any built;
  struct Entry {
    LandblockPtr landblock;
    /// The build count when last found: the smallest goes first. Stored
    /// without the lock held alone, so finding a landblock writes nothing shared.
    std::atomic<std::uint64_t> used{0};
  };
  // Keyed by landblock_key; each entry counts its landblock's bytes in `bytes` until it is erased.
  std::unordered_map<std::uint32_t, Entry> entries;
  // Keys some thread is building with the lock released; other threads asking for one of them wait
  // on `built` instead of building it a second time.
  std::set<std::uint32_t> building;
  std::uint64_t bytes = 0;
  // Counts finished builds and serves as the clock for the least-recently-used stamps in
  // Entry::used.
  std::atomic<std::uint64_t> builds{0};

  /// Landblock (x, y)'s structures: from the cache, or built now (once,
  /// however many threads ask at the same time).
  LandblockPtr get(std::uint32_t x, std::uint32_t y) {
    const auto key = landblock_key(x, y);
    {
      // Fast path: many readers at once. The store happens only when the stamp changed, so
      // repeated finds in one build period write nothing.
      std::shared_lock lock(mutex);
      if (auto it = entries.find(key); it != entries.end()) {
        const auto now = builds.load(std::memory_order_relaxed);
        if (it->second.used.load(std::memory_order_relaxed) != now) it->second.used.store(now, std::memory_order_relaxed);
        // The returned shared_ptr keeps the landblock alive for the caller even if eviction later
        // drops it from the map.
        return it->second.landblock;
      }
    }
    // Slow path under the exclusive lock. The loop looks in the map again after each wake-up:
    // another thread may have finished the build, or failed and cleared its key, in which case
    // this thread builds it itself.
    std::unique_lock lock(mutex);
    for (;;) {
      if (auto it = entries.find(key); it != entries.end()) return it->second.landblock;
      if (!building.contains(key)) break;
      built.wait(lock);
    }
    building.insert(key);
    // The build runs unlocked, so other landblocks can be found or built meanwhile.
    lock.unlock();
    LandblockPtr landblock;
    try {
      landblock = std::make_shared<const LandblockWorld>(build_landblock(WorldSource{*source, options}, x, y));
    } catch (...) {
      lock.lock();
      building.erase(key);
      built.notify_all();
      throw;
    }
    lock.lock();
    building.erase(key);
    // The new landblock takes the newest stamp, one past every stamp handed out so far.
    const auto stamp = builds.fetch_add(1, std::memory_order_relaxed) + 1;
    auto& entry = entries[key];
    entry.landblock = landblock;
    entry.used.store(stamp, std::memory_order_relaxed);
    bytes += landblock->bytes;
    // Let the least recently used go, never the one just built.
    while (bytes > options.cache_bytes && entries.size() > 1) {
      auto victim = entries.end();
      for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->first == key) continue;
        if (victim == entries.end() ||
            it->second.used.load(std::memory_order_relaxed) < victim->second.used.load(std::memory_order_relaxed)) {
          victim = it;
        }
      }
      bytes -= victim->second.landblock->bytes;
      entries.erase(victim);
    }
    // Waiters for this key find it in the map; waiters for other keys simply go back to waiting.
    built.notify_all();
    return landblock;
  }
};

/// The landblocks a reader used last, kept alive and found without a lock:
/// one slot per landblock of an 8 x 8 block, so the landblocks around a
/// place never push each other out.
struct WorldReader::Pins {
  static constexpr std::uint32_t SIDE = 8;
  static_assert(SIDE * SIDE == READER_LANDBLOCKS);
  std::array<std::uint32_t, READER_LANDBLOCKS> keys{};
  std::array<LandblockPtr, READER_LANDBLOCKS> landblocks{};

  // All-ones marks an empty slot, so the first get of every slot goes to the cache.
  Pins() { keys.fill(0xFFFFFFFFu); }

  const LandblockWorld& get(World::State& state, std::uint32_t x, std::uint32_t y) {
    const auto key = landblock_key(x, y);
    // Slot from x and y modulo 8: (10, 3) and (2, 3) both use slot 19, but any 8 x 8 run of
    // neighbouring landblocks lands in 64 different slots.
    const auto slot = (x % SIDE) * SIDE + y % SIDE;
    if (keys[slot] == key) [[likely]] return *landblocks[slot];
    // Overwriting the slot drops this reader's hold on the previous landblock; the cache may still
    // keep it.
    landblocks[slot] = state.get(x, y);
    keys[slot] = key;
    return *landblocks[slot];
  }
};

// ---- World --------------------------------------------------------------------------

Result<World> World::create(std::shared_ptr<const ResourceSource> source, WorldOptions options) {
  // Options are checked once here, so build_landblock can rely on a source, a terrain factor in
  // range and a finite height scale.
  if (!source) return std::unexpected(DatError::usage("the world needs a source"));
  if (options.terrain_factor < 1 || options.terrain_factor > MAX_WORLD_TERRAIN_FACTOR) {
    return std::unexpected(DatError::usage(
        fmt::format("terrain factor {} is outside 1 to {}", options.terrain_factor, MAX_WORLD_TERRAIN_FACTOR)));
  }
  if (!std::isfinite(options.height_scale)) {
    return std::unexpected(DatError::usage("the height scale must be a finite number"));
  }
  auto state = std::make_shared<State>();
  state->source = std::move(source);
  state->options = std::move(options);
  return World(std::move(state));
}

WorldReader World::reader() const { return WorldReader(*this); }
const WorldOptions& World::options() const { return state_->options; }

// The shared lock keeps the entry count and byte total from one moment; builds is read atomically
// beside them.
WorldCacheStats World::cache_stats() const {
  std::shared_lock lock(state_->mutex);
  return WorldCacheStats{state_->entries.size(), state_->bytes, state_->builds.load()};
}

// Out-of-range coordinates load nothing. A landblock with neither triangles nor terrain reports 0
// even when its structure counts some bytes.
std::uint64_t World::preload(std::uint32_t landblock_x, std::uint32_t landblock_y) const {
  if (landblock_x >= WORLD_LANDBLOCKS || landblock_y >= WORLD_LANDBLOCKS) return 0;
  const auto landblock = state_->get(landblock_x, landblock_y);
  return landblock->bvh.empty() && !landblock->has_terrain ? 0 : landblock->bytes;
}

// Local single-precision corners become world doubles by adding the landblock's corner; unread
// entries are appended to the caller's list as they are, without removing repeats.
std::vector<WorldTriangle> World::triangles(std::uint32_t landblock_x, std::uint32_t landblock_y,
                                            std::vector<Unread>* unread) const {
  std::vector<WorldTriangle> out;
  if (landblock_x >= WORLD_LANDBLOCKS || landblock_y >= WORLD_LANDBLOCKS) return out;
  const auto landblock = state_->get(landblock_x, landblock_y);
  if (unread) unread->insert(unread->end(), landblock->unread.begin(), landblock->unread.end());
  const double ox = landblock_x * LANDBLOCK_SIZE_M, oy = landblock_y * LANDBLOCK_SIZE_M;
  const auto triangles = landblock->bvh.triangles();
  out.reserve(triangles.size());
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    const auto& t = triangles[i];
    // infos is parallel to the hierarchy's triangle order, so index i names the owner and polygon
    // of triangle i.
    const auto& info = landblock->infos[i];
    WorldTriangle w;
    // A triangle is stored as a corner and two edges from it, so the other corners are a + e1 and
    // a + e2.
    const Vec3f corners[3] = {t.a, t.a + t.e1, t.a + t.e2};
    for (int k = 0; k < 3; ++k) w.corners[k] = {ox + corners[k].x, oy + corners[k].y, double{corners[k].z}};
    w.owner = landblock->owners[info.owner];
    // Owners are shared by all their triangles with polygon left 0; the triangle's own polygon
    // goes in here.
    w.owner.polygon = info.polygon;
    out.push_back(w);
  }
  return out;
}

// Each single query makes a fresh reader, so nothing stays pinned between calls; the span
// overloads reuse one reader per worker.
GroundAnswer World::ground(double x, double y) const { return reader().ground(x, y); }
CellAnswer World::cell_at(double x, double y, double z) const { return reader().cell_at(x, y, z); }
RayAnswer World::raycast(const WorldPoint& origin, const WorldPoint& direction, double max_distance,
                         std::uint8_t what) const {
  return reader().raycast(origin, direction, max_distance, what);
}
SightAnswer World::line_of_sight(const WorldPoint& a, const WorldPoint& b) const { return reader().line_of_sight(a, b); }
OverlapAnswer World::overlap_sphere(const WorldPoint& centre, double radius, std::uint8_t what) const {
  return reader().overlap_sphere(centre, radius, what);
}

namespace {

/// Runs answer(reader, i) for i in [0, n) on a pool of `threads` workers
/// (0: one per core), in chunks, each worker with its own reader; a batch
/// of one chunk runs on the calling thread alone.
template <class Answer, class Fn>
std::vector<Answer> run_batch(const World& world, std::size_t n, unsigned threads, Fn&& answer) {
  // Sized up front so each worker writes only its own indices and needs no lock on the results.
  std::vector<Answer> out(n);
  constexpr std::size_t CHUNK = 256;
  // Rounded up: 600 queries make 3 chunks, 0..255, 256..511 and 512..599; zero queries make no
  // chunks and an empty result.
  const auto chunks = (n + CHUNK - 1) / CHUNK;
  const auto run_chunk = [&](WorldReader& reader, std::size_t chunk) {
    const auto first = chunk * CHUNK, last = std::min(n, first + CHUNK);
    for (auto i = first; i < last; ++i) out[i] = answer(reader, i);
  };
  if (chunks <= 1 || pool_threads(threads) == 1) {
    auto reader = world.reader();
    for (std::size_t c = 0; c < chunks; ++c) run_chunk(reader, c);
    return out;
  }
  const WorkerPool pool(threads);
  // One reader per worker, made on that worker's first chunk, since a reader's pins are used
  // without a lock.
  std::vector<std::optional<WorldReader>> readers(pool.threads());
  pool.for_each(chunks, [&](unsigned worker, std::size_t chunk) {
    auto& reader = readers[worker];
    if (!reader) reader.emplace(world);
    run_chunk(*reader, chunk);
  });
  return out;
}

}  // namespace

std::vector<GroundAnswer> World::ground(std::span<const std::array<double, 2>> points, unsigned threads) const {
  return run_batch<GroundAnswer>(*this, points.size(), threads,
                                 [&](WorldReader& r, std::size_t i) { return r.ground(points[i][0], points[i][1]); });
}
std::vector<CellAnswer> World::cell_at(std::span<const WorldPoint> points, unsigned threads) const {
  return run_batch<CellAnswer>(*this, points.size(), threads, [&](WorldReader& r, std::size_t i) {
    return r.cell_at(points[i].x, points[i].y, points[i].z);
  });
}
std::vector<RayAnswer> World::raycast(std::span<const WorldRay> rays, unsigned threads) const {
  return run_batch<RayAnswer>(*this, rays.size(), threads, [&](WorldReader& r, std::size_t i) {
    return r.raycast(rays[i].origin, rays[i].direction, rays[i].max_distance, rays[i].what);
  });
}
std::vector<SightAnswer> World::line_of_sight(std::span<const std::array<WorldPoint, 2>> segments,
                                              unsigned threads) const {
  return run_batch<SightAnswer>(*this, segments.size(), threads, [&](WorldReader& r, std::size_t i) {
    return r.line_of_sight(segments[i][0], segments[i][1]);
  });
}

// ---- The queries --------------------------------------------------------------------

WorldReader::WorldReader(const World& world) : state_(world.state_), pins_(std::make_unique<Pins>()) {}
WorldReader::~WorldReader() = default;
WorldReader::WorldReader(WorldReader&&) noexcept = default;
WorldReader& WorldReader::operator=(WorldReader&&) noexcept = default;

namespace {

// Half-open: WORLD_M itself is outside, and NaN fails both comparisons.
bool in_world(double v) { return v >= 0.0 && v < WORLD_M; }

// Only entries whose kind bit is in `what` are added, and an entry already in `out` (from an
// earlier landblock or call) is not added again.
void add_unread(std::vector<Unread>& out, const LandblockWorld& landblock, std::uint8_t what) {
  for (std::size_t i = 0; i < landblock.unread.size(); ++i) {
    if ((landblock.unread_kinds[i] & what) == 0) continue;
    if (std::find(out.begin(), out.end(), landblock.unread[i]) == out.end()) out.push_back(landblock.unread[i]);
  }
}

/// Walks the landblock squares that the segment from `origin` along unit
/// `direction`, for t in [0, length], crosses in x and y, in order; calls
/// visit(x, y, t_enter) until it returns false.
template <class Visit>
void walk_landblocks(const WorldPoint& origin, const WorldPoint& direction, double length, Visit&& visit) {
  // Clip to the grid in x and y.
  double t0 = 0.0, t1 = length;
  // Slab clipping: each axis narrows [t0, t1] to the part of the segment over the world square.
  const double o[2] = {origin.x, origin.y}, d[2] = {direction.x, direction.y};
  for (int k = 0; k < 2; ++k) {
    // A segment parallel to an axis is either wholly inside that slab or wholly outside it.
    if (d[k] == 0.0) {
      if (!in_world(o[k])) return;
      continue;
    }
    double a = (0.0 - o[k]) / d[k], b = (WORLD_M - o[k]) / d[k];
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  }
  // The segment misses the world square, or lies wholly before or after it.
  if (t0 > t1) return;
  // Clamped so an entry point exactly on the far edge, at WORLD_M, falls into the last square.
  const auto cell_of = [](double v) {
    return static_cast<std::int64_t>(std::clamp(std::floor(v / LANDBLOCK_SIZE_M), 0.0, WORLD_LANDBLOCKS - 1.0));
  };
  std::int64_t cell[2] = {cell_of(o[0] + d[0] * t0), cell_of(o[1] + d[1] * t0)};
  std::int64_t step[2];
  double next[2], delta[2];
  for (int k = 0; k < 2; ++k) {
    if (d[k] > 0) {
      step[k] = 1;
      // `next` is the t of the next grid line crossed along axis k, `delta` the t between
      // successive lines. Example: origin a quarter of a square into its cell, moving +x at unit
      // speed: next is 0.75 squares, delta one square.
      next[k] = ((cell[k] + 1) * LANDBLOCK_SIZE_M - o[k]) / d[k];
      delta[k] = LANDBLOCK_SIZE_M / d[k];
    } else if (d[k] < 0) {
      step[k] = -1;
      next[k] = (cell[k] * LANDBLOCK_SIZE_M - o[k]) / d[k];
      delta[k] = -LANDBLOCK_SIZE_M / d[k];
    } else {
      step[k] = 0;
      next[k] = std::numeric_limits<double>::infinity();
      delta[k] = 0;
    }
  }
  double t = t0;
  for (;;) {
    if (!visit(static_cast<std::uint32_t>(cell[0]), static_cast<std::uint32_t>(cell[1]), t)) return;
    // The nearer crossing goes first; on a tie (a corner) x steps first, then y at the same t.
    const int k = next[0] <= next[1] ? 0 : 1;
    t = next[k];
    // The next square begins past the clipped end.
    if (t > t1) return;
    cell[k] += step[k];
    if (cell[k] < 0 || cell[k] >= WORLD_LANDBLOCKS) return;
    next[k] += delta[k];
  }
}

struct UnitRay {
  WorldPoint origin, direction;
  double length = 0.0;
};

/// The ray with a unit direction and a finite positive length, or none.
std::optional<UnitRay> unit_ray(const WorldPoint& origin, const WorldPoint& direction, double length) {
  // Rejects a zero, infinite or NaN direction, a length that is not positive or is NaN, and a
  // non-finite origin. An origin outside the world is allowed; the walk clips it.
  const double n = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  if (!(n > 0.0) || !std::isfinite(n) || !(length > 0.0) || !std::isfinite(origin.x) || !std::isfinite(origin.y) ||
      !std::isfinite(origin.z)) {
    return std::nullopt;
  }
  // Capping the length turns an infinite max_distance into a finite walk across the world.
  return UnitRay{origin, {direction.x / n, direction.y / n, direction.z / n}, std::min(length, 4.0 * WORLD_M)};
}

/// The ray in landblock (x, y)'s space, starting `shift` metres along it.
BvhRay local_ray(const UnitRay& ray, std::uint32_t x, std::uint32_t y, double shift, double length) {
  // The landblock's corner is taken off in double before the cast, so the float coordinates stay
  // near the square and keep their precision; the local length ends at the same world distance as
  // before the shift.
  return BvhRay{{static_cast<float>(ray.origin.x + ray.direction.x * shift - x * LANDBLOCK_SIZE_M),
                 static_cast<float>(ray.origin.y + ray.direction.y * shift - y * LANDBLOCK_SIZE_M),
                 static_cast<float>(ray.origin.z + ray.direction.z * shift)},
                {static_cast<float>(ray.direction.x), static_cast<float>(ray.direction.y),
                 static_cast<float>(ray.direction.z)},
                static_cast<float>(length - shift)};
}

/// The distance (from `shift` metres along the ray) to triangle t, worked
/// out again in double precision; `rough` when the double test disagrees
/// (a hit on an edge).
double refine(const UnitRay& ray, std::uint32_t x, std::uint32_t y, double shift, const BvhTriangle& t, float rough) {
  // Ray-triangle distance by the edge cross products: det is the triple product of the edges and
  // direction, and distance is dot(e2, s x e1) / det, measured from the shifted origin.
  const double o[3] = {ray.origin.x + ray.direction.x * shift - x * LANDBLOCK_SIZE_M,
                       ray.origin.y + ray.direction.y * shift - y * LANDBLOCK_SIZE_M, ray.origin.z + ray.direction.z * shift};
  const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
  const double a[3] = {t.a.x, t.a.y, t.a.z};
  // The edges are rebuilt from the float corners, so the double test uses the same corners the
  // float hierarchy tested.
  const double e1[3] = {double{t.a.x + t.e1.x} - a[0], double{t.a.y + t.e1.y} - a[1], double{t.a.z + t.e1.z} - a[2]};
  const double e2[3] = {double{t.a.x + t.e2.x} - a[0], double{t.a.y + t.e2.y} - a[1], double{t.a.z + t.e2.z} - a[2]};
  const auto cr = [](const double* u, const double* v, double* w) {
    w[0] = u[1] * v[2] - u[2] * v[1], w[1] = u[2] * v[0] - u[0] * v[2], w[2] = u[0] * v[1] - u[1] * v[0];
  };
  const auto dt = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  double p[3], q[3];
  cr(d, e2, p);
  const double det = dt(e1, p);
  // A ray parallel to the triangle's plane has no double answer; the float distance stands.
  if (det == 0.0) return rough;
  const double s[3] = {o[0] - a[0], o[1] - a[1], o[2] - a[2]};
  cr(s, e1, q);
  const double distance = dt(e2, q) / det;
  return distance > 0.0 ? distance : rough;
}

// The returned filter holds the landblock by reference and must not outlive it.
auto accepting(const LandblockWorld& landblock, std::uint8_t what) {
  return [&landblock, what](std::uint32_t i) { return (landblock.infos[i].kind_bit & what) != 0; };
}

/// The closest point of triangle (a, b, c) to p.
Vec3f closest_on_triangle(Vec3f p, Vec3f a, Vec3f b, Vec3f c) {
  // Tests the regions of a, b, edge ab, c, edge ac and edge bc in turn from the dot products; a
  // point over none of them projects into the interior with weights vb and vc.
  const Vec3f ab = b - a, ac = c - a, ap = p - a;
  const float d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const Vec3f bp = p - b;
  const float d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const float vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
  const Vec3f cp = p - c;
  const float d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  const float denom = 1.0f / (va + vb + vc);
  return a + ab * (vb * denom) + ac * (vc * denom);
}

}  // namespace

GroundAnswer WorldReader::ground(double x, double y) {
  GroundAnswer answer;
  if (!in_world(x) || !in_world(y)) return answer;
  // Divisions, not products by reciprocals: a point exactly on a line of
  // the grid belongs to the square beyond it.
  const auto lx = std::min(static_cast<std::uint32_t>(x / LANDBLOCK_SIZE_M), WORLD_LANDBLOCKS - 1);
  const auto ly = std::min(static_cast<std::uint32_t>(y / LANDBLOCK_SIZE_M), WORLD_LANDBLOCKS - 1);
  const auto& landblock = pins_->get(*state_, lx, ly);
  if (!landblock.unread.empty()) [[unlikely]] add_unread(answer.unread, landblock, hits::TERRAIN);
  if (!landblock.has_terrain) return answer;
  const double u = x - lx * LANDBLOCK_SIZE_M, v = y - ly * LANDBLOCK_SIZE_M;
  const auto g = landblock.grid;
  const double su = u / landblock.spacing, sv = v / landblock.spacing;
  // Clamped to g - 2 so a + 1 and b + 1 stay on the grid. If grid is 9 and spacing 24, u = 100
  // gives su 4.17, a = 4, fu 0.17.
  const auto a = std::min(static_cast<std::uint32_t>(su), g - 2), b = std::min(static_cast<std::uint32_t>(sv), g - 2);
  const double fu = su - a, fv = sv - b;
  // Heights are x-major, so h[g] is vertex (a + 1, b) and h[1] is (a, b + 1).
  const float* h = landblock.heights.data() + a * g + b;
  const double h00 = h[0], h10 = h[g], h01 = h[1], h11 = h[g + 1];
  Ground ground;
  double dx, dy;
  // Squares are numbered a * (g - 1) + b with two triangles each: the one above the diagonal
  // first, the one below it second.
  const std::uint32_t first = 2 * (a * (g - 1) + b);
  // The diagonal runs from (a, b) to (a + 1, b + 1): below it (fu >= fv)
  // the triangle (a+1, b+1), (a+1, b), (a, b); above it (a, b+1), (a+1, b+1), (a, b).
  if (fu >= fv) {
    // dx and dy are height changes per grid step along the triangle, so z is linear in fu and fv.
    // Example: fu 0.6, fv 0.2 gives h00 + 0.6 (h10 - h00) + 0.2 (h11 - h10).
    dx = h10 - h00, dy = h11 - h10;
    ground.triangle = first + 1;
  } else {
    dx = h11 - h01, dy = h01 - h00;
    ground.triangle = first;
  }
  ground.z = h00 + fu * dx + fv * dy;
  const auto& normal = landblock.normals[ground.triangle];
  ground.normal = {normal.x, normal.y, normal.z};
  // The outdoor cell, and the terrain word of the nearest control vertex
  // as the subdivision gives its vertices theirs (halves away from zero;
  // u and v are never negative).
  const double cu = u / 24.0, cv = v / 24.0;
  // Rounding picks the nearest corner: v = 35 gives cv 1.46 and row 1; u = 100 gives cu 4.17 and
  // column 4, so word 4 * 9 + 1 = 37.
  const auto word = landblock.words[std::min(static_cast<std::uint32_t>(cu + 0.5), 8u) * 9 +
                                    std::min(static_cast<std::uint32_t>(cv + 0.5), 8u)];
  ground.terrain_type = terrain_type(word);
  ground.road = terrain_road(word);
  ground.scenery = terrain_scenery(word);
  ground.landblock = landblock.terrain_id;
  ground.cell_x = static_cast<std::uint8_t>(std::min(static_cast<std::uint32_t>(cu), 7u));
  ground.cell_y = static_cast<std::uint8_t>(std::min(static_cast<std::uint32_t>(cv), 7u));
  // The landblock's upper 16 bits with a 1-based cell number: cell (4, 1) gives 4 * 8 + 1 + 1 =
  // 34.
  ground.outdoor_cell = (landblock.terrain_id & 0xFFFF0000u) | (ground.cell_x * 8u + ground.cell_y + 1u);
  answer.ground = ground;
  return answer;
}

CellAnswer WorldReader::cell_at(double x, double y, double z) {
  CellAnswer answer;
  // Unlike ground, z must be finite, since it goes into the shell test.
  if (!in_world(x) || !in_world(y) || !std::isfinite(z)) return answer;
  const auto lx = std::min(static_cast<std::uint32_t>(x / LANDBLOCK_SIZE_M), WORLD_LANDBLOCKS - 1);
  const auto ly = std::min(static_cast<std::uint32_t>(y / LANDBLOCK_SIZE_M), WORLD_LANDBLOCKS - 1);
  const auto& landblock = pins_->get(*state_, lx, ly);
  if (!landblock.unread.empty()) add_unread(answer.unread, landblock, hits::CELLS);
  if (landblock.cells.empty()) return answer;
  const Vec3f p{static_cast<float>(x - lx * LANDBLOCK_SIZE_M), static_cast<float>(y - ly * LANDBLOCK_SIZE_M),
                static_cast<float>(z)};
  // Bins are LANDBLOCK_M / 16 = 12 m wide: p.x = 100 falls in bin 8.
  constexpr float bin = world_detail::LANDBLOCK_M / CELL_BINS;
  const auto bx = std::min(static_cast<std::uint32_t>(p.x / bin), CELL_BINS - 1);
  const auto by = std::min(static_cast<std::uint32_t>(p.y / bin), CELL_BINS - 1);
  const auto b = bx * CELL_BINS + by;
  // Only cells whose box meets this bin are tested; the first whose shell holds p is the answer.
  for (auto i = landblock.cell_bins[b]; i < landblock.cell_bins[b + 1]; ++i) {
    const auto& cell = landblock.cells[landblock.cell_items[i]];
    if (inside_shell(cell, p)) {
      answer.cell = cell.id;
      break;
    }
  }
  return answer;
}

RayAnswer WorldReader::raycast(const WorldPoint& origin, const WorldPoint& direction, double max_distance,
                               std::uint8_t what) {
  RayAnswer answer;
  const auto ray = unit_ray(origin, direction, max_distance);
  // Asking for no kind of hit returns an empty answer, without unread entries.
  if (!ray || (what & hits::ALL) == 0) return answer;
  // `best` only shrinks; each landblock is searched no further than the nearest hit found so far.
  double best = ray->length;
  RayHit hit;
  bool found_any = false;
  walk_landblocks(ray->origin, ray->direction, ray->length, [&](std::uint32_t x, std::uint32_t y, double t_enter) {
    const auto& landblock = pins_->get(*state_, x, y);
    if (!landblock.unread.empty()) add_unread(answer.unread, landblock, what);
    if (landblock.bvh.empty()) return true;
    // The local origin starts up to RAY_LEAD_M before the square, so geometry from this landblock
    // reaching back into earlier squares is still met.
    const double shift = std::max(0.0, t_enter - RAY_LEAD_M);
    // Every hit in this landblock would lie at or beyond shift, so none could beat `best`.
    if (shift >= best) return true;
    const auto local = local_ray(*ray, x, y, shift, best);
    BvhHit found;
    // With every kind wanted, the filter is skipped and no triangle's kind is read.
    const bool met = (what & hits::ALL) == hits::ALL
                         ? landblock.bvh.intersect(local, [](std::uint32_t) { return true; }, found)
                         : landblock.bvh.intersect(local, accepting(landblock, what), found);
    if (!met) return true;
    // The distance again in double precision from the landblock's own
    // corner: grazing hits keep their 0.1 mm.
    const auto& t = landblock.bvh.triangles()[found.triangle];
    // Refined from the shifted origin in double, then made a world distance again by adding the
    // shift.
    const double distance = shift + refine(*ray, x, y, shift, t, found.t);
    // Because of the lead, a later landblock may report a hit behind one already found; only a
    // nearer one replaces it.
    if (distance >= best) return true;
    best = distance;
    found_any = true;
    // Normal from the edge cross product, turned to face against the ray; a degenerate triangle
    // gives a zero normal.
    Vec3f n = cross(t.e1, t.e2);
    const float length = std::sqrt(dot(n, n));
    n = n * (length > 0 ? 1.0f / length : 0.0f);
    if (n.x * ray->direction.x + n.y * ray->direction.y + n.z * ray->direction.z > 0) n = n * -1.0f;
    // Adding +0.0f turns -0.0 into +0.0.
    hit.normal = {n.x + 0.0f, n.y + 0.0f, n.z + 0.0f};  // no negative zeros
    const auto& info = landblock.infos[found.triangle];
    hit.owner = landblock.owners[info.owner];
    hit.owner.polygon = info.polygon;
    return true;
  });
  if (!found_any) return answer;
  hit.distance = best;
  // The point is rebuilt from the world origin in double, not from local floats.
  hit.point = {ray->origin.x + ray->direction.x * best, ray->origin.y + ray->direction.y * best,
               ray->origin.z + ray->direction.z * best};
  answer.hit = hit;
  return answer;
}

SightAnswer WorldReader::line_of_sight(const WorldPoint& a, const WorldPoint& b) {
  SightAnswer answer;
  const WorldPoint d{b.x - a.x, b.y - a.y, b.z - a.z};
  // The segment's length is the ray's length; a == b gives no ray and the default answer.
  const auto ray = unit_ray(a, d, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
  if (!ray) return answer;
  walk_landblocks(ray->origin, ray->direction, ray->length, [&](std::uint32_t x, std::uint32_t y, double t_enter) {
    const auto& landblock = pins_->get(*state_, x, y);
    if (!landblock.unread.empty()) add_unread(answer.unread, landblock, hits::ALL);
    if (landblock.bvh.empty()) return true;
    const double shift = std::max(0.0, t_enter - RAY_LEAD_M);
    // No hit is nearest here: any triangle between the shifted origin and b blocks the sight.
    const auto local = local_ray(*ray, x, y, shift, ray->length);
    if (landblock.bvh.occluded(local, [](std::uint32_t) { return true; })) answer.clear = false;
    // Returning false ends the walk at the first blocking landblock.
    return answer.clear;
  });
  return answer;
}

OverlapAnswer WorldReader::overlap_sphere(const WorldPoint& centre, double radius, std::uint8_t what) {
  OverlapAnswer answer;
  // A NaN radius fails the comparison; zero is allowed and touches only triangles through the
  // centre.
  if (!(radius >= 0.0) || !std::isfinite(radius) || !std::isfinite(centre.z)) return answer;
  // Landblock indices the box of side 2r around c covers along one axis, clamped to the grid; a
  // box wholly off the grid gives lo > hi and an empty loop.
  const auto range = [&](double c) {
    const double lo = std::floor((c - radius) / LANDBLOCK_SIZE_M), hi = std::floor((c + radius) / LANDBLOCK_SIZE_M);
    return std::pair{static_cast<std::int64_t>(std::max(lo, 0.0)),
                     static_cast<std::int64_t>(std::min(hi, WORLD_LANDBLOCKS - 1.0))};
  };
  if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) return answer;
  const auto [x0, x1] = range(centre.x);
  const auto [y0, y1] = range(centre.y);
  // Owner indices are per landblock, so the landblock's coordinates join the key; a polygon cut
  // into several triangles is reported once.
  std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> seen;
  for (auto x = x0; x <= x1; ++x) {
    for (auto y = y0; y <= y1; ++y) {
      const auto& landblock = pins_->get(*state_, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      if (!landblock.unread.empty()) add_unread(answer.unread, landblock, what);
      const Vec3f c{static_cast<float>(centre.x - x * LANDBLOCK_SIZE_M),
                    static_cast<float>(centre.y - y * LANDBLOCK_SIZE_M), static_cast<float>(centre.z)};
      const auto r = static_cast<float>(radius);
      const auto triangles = landblock.bvh.triangles();
      // The box query is coarse; the exact distance to each triangle decides.
      landblock.bvh.for_each_in_box(c - Vec3f{r, r, r}, c + Vec3f{r, r, r}, [&](std::uint32_t i) {
        const auto& info = landblock.infos[i];
        if ((info.kind_bit & what) == 0) return;
        const auto& t = triangles[i];
        const Vec3f q = closest_on_triangle(c, t.a, t.a + t.e1, t.a + t.e2) - c;
        // A triangle exactly r away still counts as touched.
        if (dot(q, q) > r * r) return;
        if (!seen.emplace(landblock.x, landblock.y, info.owner, info.polygon).second) return;
        HitOwner owner = landblock.owners[info.owner];
        owner.polygon = info.polygon;
        answer.touched.push_back(owner);
      });
    }
  }
  return answer;
}

}  // namespace quorvane
