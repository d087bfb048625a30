#pragma once
// World queries for processes that run the game's logic: how high the
// ground is at a point, which interior cell holds a point, what a ray hits
// first, whether two points see each other, and what a sphere touches.
//
//   auto world = World::create(catalogue.shared_resolver());   // cell database + portal
//   auto here = world->ground(0xA9 * 192.0 + 30.0, 0xB4 * 192.0 + 40.0);
//   if (here.ground) use(here.ground->z);
//   auto reader = world->reader();          // one per thread, for speed
//   auto hit = reader.raycast({x, y, z}, {1, 0, 0}, 100.0);
//
// Space. Positions are world metres, in double precision: landblock (x, y)
// spans [x * 192, x * 192 + 192) x [y * 192, y * 192 + 192), z up, as the
// terrain export and the map place it; x and y run from 0 to 256 * 192.
//
// What is in the world. For each landblock:
//   - its terrain: the control grid of the terrain record with heights in
//     metres (height byte * height_scale), each 24 m cell split into two
//     triangles along its diagonal from (x, y) to (x + 1, y + 1), as
//     subdivide_landblock splits it; or, with terrain_factor above 1, the
//     triangles of subdivide_landblock's mesh of that factor (neighbours
//     read for its edges, noise from `seed`);
//   - its interior cells (cell numbers 0x0100 upwards, up to the first the
//     source does not hold): the physics polygons of the cell's CellStruct
//     (environment 0x0D000000 | environment_id, key cell_structure), placed
//     by the cell's frame;
//   - the static objects of those cells: a mesh's physics polygons, or for a
//     setup each part's mesh placed by its frame in the setup's default
//     pose (placement key 0, else the lowest key), all placed by the
//     object's frame. A part or mesh without physics polygons has nothing
//     to hit.
// Frames are in the landblock's space. Polygons are triangle fans over
// their corners that name a stored vertex; both sides of a polygon are hit.
//
// Which landblocks a query sees. ground and cell_at look in the landblock
// whose square holds (x, y). A ray, a sight line and a sphere see the
// landblocks whose squares their path (or the sphere's box) crosses in x and
// y, with everything those landblocks hold, even where a cell or object
// reaches past its own square.
//
// The cell rule. A point is in a cell when it lies inside the closed shell
// of the cell's polygons: the CellStruct's visible polygons (which close
// the portal openings), or its physics polygons when it has no visible
// ones, placed by the cell's frame; "inside" by the parity of the shell's
// crossings along a fixed direction. The cell trees are not used: many
// cells carry a single-leaf tree that bounds nothing. When several cells
// hold the point, the lowest cell id wins; a point on a wall may go either way.
//
// Structures and the cache. What a landblock needs (the terrain grid, the
// cells' shells, and one bounding-volume hierarchy over every collision
// triangle) is built the first time a query needs it, from the records,
// and kept in the world's cache, bounded in bytes (WorldOptions::cache_bytes,
// default DEFAULT_WORLD_CACHE_BYTES): the least recently used landblocks
// are let go when it is full. A reader keeps the few landblocks it used
// last alive until it moves on or is destroyed, so memory is the cache
// plus READER_LANDBLOCKS landblocks per reader at most.
//
// Threads. A World is safe to query from any number of threads at once;
// it keeps no global state and starts no threads of its own, except the
// batch forms, which run on a worker pool of `threads` for the call.
// A WorldReader belongs to one thread at a time.
//
// Damage. A landblock, cell, environment or object that is there but
// cannot be read or decoded does not stop a query: the answer is made from
// what could be read, and its `unread` names each record left out (the
// landblock's terrain id, or the cell's id with the reason naming the part
// that failed). A landblock the source does not hold has no terrain, and
// outside the grid there is no ground; neither is an error.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvane/common/math.hpp"
#include "quorvane/dat/error.hpp"
#include "quorvane/dat/resource.hpp"

namespace quorvane {

/// The cache bound of a World unless WorldOptions says otherwise: 512 MiB.
inline constexpr std::uint64_t DEFAULT_WORLD_CACHE_BYTES = std::uint64_t{512} << 20;
/// Landblocks a WorldReader keeps alive besides the cache (one per square
/// of an 8 x 8 block of landblocks).
inline constexpr std::size_t READER_LANDBLOCKS = 64;
/// The largest terrain_factor.
inline constexpr std::uint32_t MAX_WORLD_TERRAIN_FACTOR = 16;
/// Landblocks along each axis of the grid; the world spans 256 * 192 m.
inline constexpr std::uint32_t WORLD_LANDBLOCKS = 256;
/// The side of a landblock's square, in metres.
inline constexpr double LANDBLOCK_SIZE_M = 192.0;

/// Where a World reads its records and how it builds the terrain and the cache.
struct WorldOptions {
  std::string portal_ns = std::string(EOR_PORTAL_NAMESPACE);  ///< environments, setups, meshes
  std::string cell_ns = std::string(EOR_CELL_NAMESPACE);      ///< terrain and interior cells
  float height_scale = 2.0f;                                   ///< metres per height unit
  std::uint32_t terrain_factor = 1;                            ///< 1 (the control grid) to MAX_WORLD_TERRAIN_FACTOR
  std::uint64_t seed = 0;                                      ///< terrain noise seed, for factors above 1
  std::uint64_t cache_bytes = DEFAULT_WORLD_CACHE_BYTES;       ///< the cache's bound (see above)
};

/// A point, or a direction, in world metres.
struct WorldPoint {
  double x = 0.0;  ///< east
  double y = 0.0;  ///< north
  double z = 0.0;  ///< up
  /// Coordinate by coordinate, exactly.
  bool operator==(const WorldPoint&) const = default;
};

/// A record a query could not read: its id, and why ("cell 0xA9B40101:
/// environment 0x0D000001: not found").
struct Unread {
  std::uint32_t id = 0;  ///< the landblock's terrain id or the cell's id
  std::string error;     ///< why, naming the part that failed
  /// Field by field.
  bool operator==(const Unread&) const = default;
};

/// The ground at a point: its height and what the terrain says of it there.
struct Ground {
  double z = 0.0;                ///< metres
  Vector3 normal;                ///< of the terrain triangle, unit, z > 0
  std::uint8_t terrain_type = 0; ///< of the control vertex nearest the point
  std::uint8_t road = 0;         ///< the same vertex's road code
  std::uint8_t scenery = 0;      ///< the same vertex's scenery code
  std::uint32_t landblock = 0;   ///< terrain id, 0xXXYYFFFF
  std::uint8_t cell_x = 0;       ///< the outdoor cell (0-7 east, 0-7 north) of the landblock
  std::uint8_t cell_y = 0;       ///< the outdoor cell's row, as cell_x
  /// The outdoor cell's id: 0xXXYY0000 | (cell_x * 8 + cell_y + 1).
  std::uint32_t outdoor_cell = 0;
  /// The triangle under the point, numbered as subdivide_landblock's index
  /// list orders them.
  std::uint32_t triangle = 0;
};

/// The answer of ground().
struct GroundAnswer {
  std::optional<Ground> ground;  ///< none outside the grid or on a landblock without terrain
  std::vector<Unread> unread;    ///< the records the answer had to leave out
};

/// The answer of cell_at().
struct CellAnswer {
  std::optional<std::uint32_t> cell;  ///< the cell's id, or none (outdoors)
  std::vector<Unread> unread;         ///< the records the answer had to leave out
};

/// What a ray may hit: any of these bits.
namespace hits {
inline constexpr std::uint8_t TERRAIN = 1;                       ///< the landblocks' terrain triangles
inline constexpr std::uint8_t CELLS = 2;                         ///< the interior cells' physics polygons
inline constexpr std::uint8_t OBJECTS = 4;                       ///< the static objects in those cells
inline constexpr std::uint8_t ALL = TERRAIN | CELLS | OBJECTS;   ///< everything
}  // namespace hits

/// What kind of thing a polygon belongs to: the terrain, a cell, or an object in a cell.
enum class HitKind : std::uint8_t { Terrain, Cell, Object };

/// Whose polygon was hit or touched.
struct HitOwner {
  HitKind kind = HitKind::Terrain; ///< which of the three owns it
  std::uint32_t landblock = 0;     ///< terrain id of the landblock that holds it
  std::uint32_t cell = 0;          ///< the cell, or the cell holding the object; 0 for terrain
  std::uint32_t object = 0;        ///< the object's setup or mesh id; 0 otherwise
  std::uint32_t object_index = 0;  ///< the object's place in its cell's static objects
  std::uint32_t part = 0;          ///< the setup's part (0 for a mesh object)
  std::uint32_t mesh = 0;          ///< the GfxObj of the part hit; 0 otherwise
  /// The polygon id (of the CellStruct or mesh), or the terrain triangle
  /// (as Ground::triangle numbers them).
  std::uint32_t polygon = 0;
  /// Field by field.
  bool operator==(const HitOwner&) const = default;
};

/// Where a ray first meets a polygon, and whose polygon it is.
struct RayHit {
  double distance = 0.0;  ///< metres from the origin
  WorldPoint point;       ///< the point hit, in world metres
  Vector3 normal;         ///< of the polygon, unit, turned towards the ray's origin
  HitOwner owner;         ///< the polygon hit
};

/// The answer of raycast().
struct RayAnswer {
  std::optional<RayHit> hit;   ///< the first hit, or none within the distance
  std::vector<Unread> unread;  ///< the records the answer had to leave out
};

/// The answer of line_of_sight().
struct SightAnswer {
  bool clear = true;           ///< nothing lies strictly between the two points
  std::vector<Unread> unread;  ///< the records the answer had to leave out
};

/// The answer of overlap_sphere().
struct OverlapAnswer {
  std::vector<HitOwner> touched;  ///< each polygon once, in no fixed order
  std::vector<Unread> unread;     ///< the records the answer had to leave out
};

/// One ray of the batch form of raycast().
struct WorldRay {
  WorldPoint origin;             ///< where the ray starts, in world metres
  WorldPoint direction;          ///< need not be of unit length; not zero
  double max_distance = 1000.0;  ///< metres along the ray beyond which nothing counts
  std::uint8_t what = hits::ALL; ///< what it may hit: bits of hits
};

/// One placed collision triangle, for tools that want the world's
/// collision mesh (and for checks against the queries).
struct WorldTriangle {
  std::array<WorldPoint, 3> corners;  ///< in world metres
  HitOwner owner;                     ///< whose polygon it comes from
};

/// What the cache holds now.
struct WorldCacheStats {
  std::uint64_t landblocks = 0;  ///< landblocks cached
  std::uint64_t bytes = 0;       ///< their size, within WorldOptions::cache_bytes
  std::uint64_t builds = 0;  ///< landblocks built since the world was made
};

class WorldReader;

/// The queries over a stack that holds the cell database and the portal
/// (a logic-only archive is enough). Copies share one cache.
class World {
 public:
  /// Fails with DatError::Other for a terrain_factor outside 1 to
  /// MAX_WORLD_TERRAIN_FACTOR or a height_scale that is not finite.
  static Result<World> create(std::shared_ptr<const ResourceSource> source, WorldOptions options = {});

  /// A handle for one thread: the same answers, without taking the cache's
  /// lock for the landblocks it has met recently.
  WorldReader reader() const;

  /// The ground at (x, y); none outside the grid or where no terrain is.
  GroundAnswer ground(double x, double y) const;
  /// The interior cell that holds (x, y, z), by the cell rule above; none outdoors.
  CellAnswer cell_at(double x, double y, double z) const;
  /// The first hit within max_distance of the origin; none for a zero direction.
  RayAnswer raycast(const WorldPoint& origin, const WorldPoint& direction, double max_distance,
                    std::uint8_t what = hits::ALL) const;
  /// Whether anything (of every kind) lies on the segment strictly between a and b.
  SightAnswer line_of_sight(const WorldPoint& a, const WorldPoint& b) const;
  /// The polygons within `radius` of `centre` (a negative radius touches nothing).
  OverlapAnswer overlap_sphere(const WorldPoint& centre, double radius, std::uint8_t what = hits::ALL) const;

  /// The batch forms: one answer per input, in order, computed on the
  /// library's worker pool of `threads` threads (0: one per core; 1 is the
  /// calling thread alone).
  std::vector<GroundAnswer> ground(std::span<const std::array<double, 2>> points, unsigned threads = 0) const;
  /// cell_at for each point, as ground above.
  std::vector<CellAnswer> cell_at(std::span<const WorldPoint> points, unsigned threads = 0) const;
  /// raycast for each ray, as ground above.
  std::vector<RayAnswer> raycast(std::span<const WorldRay> rays, unsigned threads = 0) const;
  /// line_of_sight for each pair of points, as ground above.
  std::vector<SightAnswer> line_of_sight(std::span<const std::array<WorldPoint, 2>> segments,
                                         unsigned threads = 0) const;

  /// Every collision triangle of landblock (x, y), in world metres, and
  /// what could not be read there.
  std::vector<WorldTriangle> triangles(std::uint32_t landblock_x, std::uint32_t landblock_y,
                                       std::vector<Unread>* unread = nullptr) const;

  /// Builds the structures of landblock (x, y) now, if not cached; its
  /// size in bytes (0 when it holds nothing).
  std::uint64_t preload(std::uint32_t landblock_x, std::uint32_t landblock_y) const;
  /// What the cache holds now.
  WorldCacheStats cache_stats() const;
  /// The options the world was made with.
  const WorldOptions& options() const;

  struct State;

 private:
  explicit World(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
  friend class WorldReader;
};

/// A World's queries for one thread (see World). Cheap to make; movable.
class WorldReader {
 public:
  /// A reader of `world` (the same as world.reader()); it shares the world's cache.
  explicit WorldReader(const World& world);
  ~WorldReader();
  /// Takes over the other reader; the other may then only be assigned to or destroyed.
  WorldReader(WorldReader&&) noexcept;
  /// Takes over the other reader; the other may then only be assigned to or destroyed.
  WorldReader& operator=(WorldReader&&) noexcept;

  /// As World::ground.
  GroundAnswer ground(double x, double y);
  /// As World::cell_at.
  CellAnswer cell_at(double x, double y, double z);
  /// As World::raycast.
  RayAnswer raycast(const WorldPoint& origin, const WorldPoint& direction, double max_distance,
                    std::uint8_t what = hits::ALL);
  /// As World::line_of_sight.
  SightAnswer line_of_sight(const WorldPoint& a, const WorldPoint& b);
  /// As World::overlap_sphere.
  OverlapAnswer overlap_sphere(const WorldPoint& centre, double radius, std::uint8_t what = hits::ALL);

  struct Pins;

 private:
  std::shared_ptr<World::State> state_;
  std::unique_ptr<Pins> pins_;
};

}  // namespace quorvane
