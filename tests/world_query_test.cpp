// The world queries against plain loops: ground against the subdivision's
// own triangles, cell_at against a parity test on each cell's polygons
// placed here, rays and spheres against every placed triangle; a stack with
// a logic-only archive in front against the databases alone; damaged
// records, the cache bound and batches.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <map>
#include <random>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "file_helpers.hpp"
#include "quorvane/dat/catalogue.hpp"
#include "quorvane/dat/file_type/env_cell.hpp"
#include "quorvane/dat/file_type/environment.hpp"
#include "quorvane/dat/file_type/gfx_obj.hpp"
#include "quorvane/dat/file_type/setup_model.hpp"
#include "quorvane/dat/landblock.hpp"
#include "quorvane/dat/strip.hpp"
#include "quorvane/dat/terrain_subdiv.hpp"
#include "quorvane/export/world_query.hpp"
#include "quorvane/testing/sample_world.hpp"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;
namespace ids = quorvane::testing::sample_ids;

// CENTER_LANDBLOCK is split into its high byte (x) and low byte (y). The ground test expects
// landblock 0xA9B4FFFF at CX*L + 30, so CX is 0xA9 and CY is 0xB4.
constexpr std::uint32_t CX = ids::CENTER_LANDBLOCK >> 8, CY = ids::CENTER_LANDBLOCK & 0xFF;
// The side of a landblock in metres.
constexpr double L = 192.0;
/// The sample world's 3 x 3 landblocks, in world metres.
constexpr double AREA_X0 = (CX - 1) * L, AREA_Y0 = (CY - 1) * L, AREA_SIDE = 3 * L;

// A double-precision vector for the reference loops, kept apart from the library's float types.
struct D3 {
  double x = 0, y = 0, z = 0;
};
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator*(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
D3 d3(const WorldPoint& p) { return {p.x, p.y, p.z}; }

/// Ray against triangle in double precision: the distance, or -1.
double ray_triangle(D3 o, D3 d, D3 a, D3 b, D3 c) {
  const D3 e1 = b - a, e2 = c - a, p = cross(d, e2);
  const double det = dot(e1, p);
  if (std::abs(det) < 1e-15) return -1;
  const D3 s = o - a;
  const double u = dot(s, p) / det;
  if (u < 0 || u > 1) return -1;
  const D3 q = cross(s, e1);
  const double v = dot(d, q) / det;
  if (v < 0 || u + v > 1) return -1;
  return dot(e2, q) / det;
}

/// The distance from p to triangle (a, b, c), by projecting onto its plane
/// and otherwise onto each edge.
double point_triangle_distance(D3 p, D3 a, D3 b, D3 c) {
  // n is the unnormalised normal. A degenerate triangle has nn = 0, and then only its edges are
  // measured.
  const D3 n = cross(b - a, c - a);
  const double nn = dot(n, n);
  double best = 1e300;
  if (nn > 0) {
    // q is p projected onto the plane. It lies inside when all three edge cross products point
    // along n, and then the distance is |(p - a)·n| / |n|.
    const D3 q = p - n * (dot(p - a, n) / nn);
    const bool inside = dot(cross(b - a, q - a), n) >= 0 && dot(cross(c - b, q - b), n) >= 0 &&
                        dot(cross(a - c, q - c), n) >= 0;
    if (inside) best = std::abs(dot(p - a, n)) / std::sqrt(nn);
  }
  // The edges are always measured, with t clamped to the segment. The max with 1e-300 keeps a
  // zero-length edge from dividing by zero. The smallest of all these is the distance.
  for (auto [s, e] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
    const D3 se = e - s;
    const double t = std::clamp(dot(p - s, se) / std::max(dot(se, se), 1e-300), 0.0, 1.0);
    const D3 r = p - (s + se * t);
    best = std::min(best, std::sqrt(dot(r, r)));
  }
  return best;
}

/// The "z" of a ground answer's JSON line.
double w_ground_json(const std::string& line) {
  const auto at = line.find("\"z\":");
  // std::stod stops at the comma that follows the number. The result is -1 when the line has no
  // "z" field.
  return at == std::string::npos ? -1 : std::stod(line.substr(at + 4));
}

class WorldQueryTest : public ::testing::Test {
 protected:
  // Writes the sample world once for the suite. The heap-allocated statics are freed in teardown.
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / fmt::format("world_query_{}", ::getpid()));
    fs::remove_all(*dir_);
    fs::create_directories(*dir_);
    paths_ = new std::vector<fs::path>(quorvane::testing::write_sample_world(*dir_));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete paths_;
  }

  // Each file is opened and becomes a layer named by its path, in the order given. The
  // logic-archive test puts the archive first to place it in front.
  static std::shared_ptr<const ResourceSource> stack(const std::vector<fs::path>& files) {
    std::vector<Catalogue::Layer> layers;
    for (const auto& f : files) {
      auto opened = open_file(f);
      EXPECT_TRUE(opened.has_value()) << f;
      layers.push_back(Catalogue::layer(f.string(), *opened));
    }
    return Catalogue(std::move(layers)).shared_resolver();
  }
  // World::create must succeed over the stacked files with the given options.
  static World world(const std::vector<fs::path>& files, WorldOptions options = {}) {
    auto w = World::create(stack(files), std::move(options));
    EXPECT_TRUE(w.has_value());
    return std::move(*w);
  }
  static World databases() { return world(*paths_); }

  // The placed triangles of all nine landblocks around the centre, for the brute-force loops.
  static std::vector<WorldTriangle> all_triangles(const World& w) {
    std::vector<WorldTriangle> out;
    for (auto x = CX - 1; x <= CX + 1; ++x) {
      for (auto y = CY - 1; y <= CY + 1; ++y) {
        auto t = w.triangles(x, y);
        out.insert(out.end(), t.begin(), t.end());
      }
    }
    return out;
  }

  static inline fs::path* dir_ = nullptr;
  static inline std::vector<fs::path>* paths_ = nullptr;
};

// ---- ground -------------------------------------------------------------------------

/// The height of the subdivision's own triangle under (x, y) of landblock
/// (lx, ly), found by a loop over every triangle of its mesh.
struct SubdivisionHeights {
  // The subdivided mesh of each landblock, keyed by its (x, y).
  std::map<std::pair<std::uint32_t, std::uint32_t>, SubdividedLandblock> meshes;

  // All nine terrain records are read first. Each is then subdivided with its neighbours, so
  // triangles along shared edges match. The height scale is 2.0, the same factor the ground test
  // applies to raw heights.
  SubdivisionHeights(const ResourceSource& source, std::uint32_t factor) {
    std::map<std::uint32_t, CellLandblock> landblocks;
    for (auto x = CX - 1; x <= CX + 1; ++x) {
      for (auto y = CY - 1; y <= CY + 1; ++y) {
        const auto id = (x << 24) | (y << 16) | 0xFFFF;
        landblocks[id] = *CellLandblock::unpack(*source.get_file_by_key({EOR_CELL_NAMESPACE, id}));
      }
    }
    for (const auto& [id, lb] : landblocks) {
      LandblockNeighbours around;
      // The order east, west, north, south follows the index order of NEIGHBOUR_STEPS. Neighbours
      // outside the 3 x 3 block stay null.
      const CellLandblock** sides[4] = {&around.east, &around.west, &around.north, &around.south};
      for (std::size_t i = 0; i < 4; ++i) {
        const auto n = neighbour_landblock_id(id, NEIGHBOUR_STEPS[i]);
        if (n && landblocks.contains(*n)) *sides[i] = &landblocks.at(*n);
      }
      auto mesh = subdivide_landblock(terrain_subdiv_inputs(lb, 2.0f, around), factor, 0);
      meshes.emplace(std::pair{id >> 24, (id >> 16) & 0xFF}, std::move(*mesh));
    }
  }

  std::optional<double> at(double x, double y) const {
    // Truncation picks the landblock, and u and v are metres from its south-west corner.
    const auto lx = static_cast<std::uint32_t>(x / L), ly = static_cast<std::uint32_t>(y / L);
    const auto& mesh = meshes.at({lx, ly});
    const double u = x - lx * L, v = y - ly * L;
    const auto& p = mesh.positions;
    // Every triangle of the mesh is tried with barycentric weights in x and y. The slack of -1e-9
    // lets points exactly on a shared edge match, and the first triangle that holds the point
    // gives the interpolated z.
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
      const auto i = mesh.indices[t], j = mesh.indices[t + 1], k = mesh.indices[t + 2];
      const double ax = p[3 * i], ay = p[3 * i + 1], bx = p[3 * j], by = p[3 * j + 1], cx = p[3 * k], cy = p[3 * k + 1];
      const double det = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
      const double wb = ((u - ax) * (cy - ay) - (cx - ax) * (v - ay)) / det;
      const double wc = ((bx - ax) * (v - ay) - (u - ax) * (by - ay)) / det;
      const double wa = 1 - wb - wc;
      constexpr double eps = -1e-9;
      if (wa >= eps && wb >= eps && wc >= eps) return wa * p[3 * i + 2] + wb * p[3 * j + 2] + wc * p[3 * k + 2];
    }
    return std::nullopt;
  }
};

TEST_F(WorldQueryTest, GroundIsTheSubdivisionsTriangleOnBothSidesOfEveryEdge) {
  // Factor 1 is checked at 100000 random points and factor 4 at 10000.
  for (const std::uint32_t factor : {1u, 4u}) {
    SCOPED_TRACE(fmt::format("factor {}", factor));
    const auto w = world(*paths_, WorldOptions{.terrain_factor = factor});
    const SubdivisionHeights reference(*stack(*paths_), factor);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> along(0, AREA_SIDE);
    std::vector<std::array<double, 2>> points;
    for (int i = 0; i < (factor == 1 ? 100'000 : 10'000); ++i) points.push_back({AREA_X0 + along(rng), AREA_Y0 + along(rng)});
    // Both sides of every landblock edge inside the area, and the edges themselves.
    for (int k = 1; k < 3; ++k) {
      for (int s = 0; s < 200; ++s) {
        const double edge_x = AREA_X0 + k * L, edge_y = AREA_Y0 + k * L, other = along(rng);
        // Each sample adds six points in order: x-edge -1e-6, y-edge -1e-6, x-edge 0, y-edge 0,
        // x-edge +1e-6, y-edge +1e-6. So points i and i+4 straddle an x edge, and i+1 and i+5
        // straddle a y edge.
        for (const double off : {-1e-6, 0.0, 1e-6}) {
          points.push_back({edge_x + off, AREA_Y0 + other});
          points.push_back({AREA_X0 + other, edge_y + off});
        }
      }
    }
    // Answers come back in the order of the points, computed on two threads.
    const auto answers = w.ground(points, 2);
    int wrong = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const auto& a = answers[i];
      const auto expected = reference.at(points[i][0], points[i][1]);
      ASSERT_TRUE(a.ground.has_value() && expected.has_value());
      // Only the first four wrong points are reported in detail, but wrong counts all of them.
      if (std::abs(a.ground->z - *expected) > 1e-4 && ++wrong < 5) {
        ADD_FAILURE() << fmt::format("({}, {}): {} where the subdivision has {}", points[i][0], points[i][1],
                                     a.ground->z, *expected);
      }
      EXPECT_TRUE(a.unread.empty());
    }
    EXPECT_EQ(wrong, 0);
    // Seamless: the two sides of an edge a micrometre apart agree.
    for (std::size_t i = 100'000 * (factor == 1) + 10'000 * (factor != 1); i + 5 < points.size(); i += 6) {
      EXPECT_NEAR(answers[i].ground->z, answers[i + 4].ground->z, 1e-3);
      EXPECT_NEAR(answers[i + 1].ground->z, answers[i + 5].ground->z, 1e-3);
    }
  }
}

TEST_F(WorldQueryTest, GroundNamesTheCellAndTerrainOfThePoint) {
  const auto w = databases();
  const auto lb = *CellLandblock::unpack(*stack(*paths_)->get_file_by_key({EOR_CELL_NAMESPACE, 0xA9B4FFFF}));
  // 30 m east and 40 m north of the corner: outdoor cell (1, 1), nearest control vertex (1, 2).
  const auto a = w.ground(CX * L + 30.0, CY * L + 40.0);
  ASSERT_TRUE(a.ground);
  EXPECT_EQ(a.ground->landblock, 0xA9B4FFFFu);
  EXPECT_EQ(a.ground->cell_x, 1);
  EXPECT_EQ(a.ground->cell_y, 1);
  // 192 m / 8 = 24 m cells: 30 m is cell 1 and 40 m is cell 1. Outdoor cells are numbered x-major
  // from 1, so 1*8 + 1 + 1 = 10.
  EXPECT_EQ(a.ground->outdoor_cell, 0xA9B40000u | (1 * 8 + 1 + 1));
  // The nearest control vertex: 30 / 24 = 1.25 rounds to 1 and 40 / 24 = 1.67 rounds to 2.
  const auto word = lb.terrain_at(1, 2);
  EXPECT_EQ(a.ground->terrain_type, terrain_type(word));
  EXPECT_EQ(a.ground->road, terrain_road(word));
  EXPECT_EQ(a.ground->scenery, terrain_scenery(word));
  EXPECT_GT(a.ground->normal.z, 0.0f);
  // A control vertex stands at its own height.
  EXPECT_NEAR(w.ground(CX * L + 48.0, CY * L + 72.0).ground->z, lb.height[2 * 9 + 3] * 2.0, 1e-9);
  // Outside the grid, and on a landblock the databases do not hold: no ground, no error.
  for (const auto& [x, y] : {std::pair{-1.0, 5.0}, std::pair{5.0, 256 * L}, std::pair{1000.0, 1000.0}}) {
    // West of the grid, north of the last landblock, and a landblock the databases do not hold.
    // Absence is not damage, so nothing is listed as unread.
    const auto none = w.ground(x, y);
    EXPECT_FALSE(none.ground);
    EXPECT_TRUE(none.unread.empty());
  }
}

// ---- cell_at ------------------------------------------------------------------------

/// A cell's visible polygons placed by its frame, in world metres.
struct PlacedCell {
  std::uint32_t id;
  std::vector<std::array<D3, 3>> triangles;
};

// For each env cell, its environment is read from the portal id 0x0D000000 | environment_id and
// its cell structure taken. Every polygon corner is then turned by the cell frame and moved by the
// landblock corner.
std::vector<PlacedCell> place_cells(const ResourceSource& source) {
  std::vector<PlacedCell> out;
  for (std::uint32_t i = 0; i < ids::ENV_CELL_COUNT; ++i) {
    const auto cell = *EnvCell::unpack(*source.get_file_by_key({EOR_CELL_NAMESPACE, ids::FIRST_ENV_CELL + i}));
    const auto env = *Environment::unpack(
        *source.get_file_by_key({EOR_PORTAL_NAMESPACE, 0x0D000000u | cell.environment_id}));
    const auto& structure = env.cells.at(cell.cell_structure);
    const auto& q = cell.position.orientation;
    const auto place = [&](const Vector3& v) {
      // q v q*, then the frame's origin, then the landblock's corner.
      const D3 u{q.x, q.y, q.z}, p{v.x, v.y, v.z};
      // q v q* expanded for a unit quaternion: 2(u·p)u + (w² - u·u)p + 2w(u × p).
      const D3 r = u * (2 * dot(u, p)) + p * (q.w * q.w - dot(u, u)) + cross(u, p) * (2 * q.w);
      return D3{r.x + cell.position.origin.x + CX * L, r.y + cell.position.origin.y + CY * L,
                r.z + cell.position.origin.z};
    };
    PlacedCell placed{cell.id, {}};
    for (const auto& [pid, polygon] : structure.polygons) {
      std::vector<D3> corners;
      for (auto v : polygon.vertex_ids) corners.push_back(place(structure.vertex_array.vertices.at(v).origin));
      // Fan from the first corner: a polygon of n corners gives n - 2 triangles.
      for (std::size_t k = 2; k < corners.size(); ++k) placed.triangles.push_back({corners[0], corners[k - 1], corners[k]});
    }
    out.push_back(std::move(placed));
  }
  return out;
}

TEST_F(WorldQueryTest, CellAtAgreesWithParityOnEachCellsPolygons) {
  const auto w = databases();
  const auto cells = place_cells(*stack(*paths_));
  std::mt19937_64 rng(11);
  // The cells stand at (96, 96 + 10 i, 60) in the centre landblock, 10 x 10 x 4 m.
  std::uniform_real_distribution<double> x(80, 112), y(80, 132), z(56, 68);
  std::vector<WorldPoint> points;
  for (int i = 0; i < 100'000; ++i) points.push_back({CX * L + x(rng), CY * L + y(rng), z(rng)});
  const auto answers = w.cell_at(points, 2);
  // Counts every answer, with nullopt standing for outdoors, so the test can show every cell and
  // outdoors were all reached.
  std::map<std::optional<std::uint32_t>, int> seen;
  int wrong = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    std::optional<std::uint32_t> expected;
    // Odd parity along a fixed direction that lies on no axis means the point is inside. The first
    // cell found wins.
    const D3 p = d3(points[i]), direction{0.31, -0.52, 0.795};
    for (const auto& cell : cells) {
      int crossings = 0;
      for (const auto& t : cell.triangles) crossings += ray_triangle(p, direction, t[0], t[1], t[2]) > 0;
      if (crossings % 2 == 1) {
        expected = cell.id;
        break;
      }
    }
    ++seen[expected];
    if (answers[i].cell != expected && ++wrong < 5) {
      ADD_FAILURE() << fmt::format("({}, {}, {}): {} where the polygons say {}", p.x, p.y, p.z,
                                   answers[i].cell.value_or(0), expected.value_or(0));
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(seen.size(), ids::ENV_CELL_COUNT + 1);  // every cell, and outdoors
  // The second cell spans y 101 to 111 and z 60 to 64: z 62 is inside it, and 64.5 is above its 4
  // m height.
  EXPECT_EQ(w.cell_at(CX * L + 96, CY * L + 106, 62).cell, ids::FIRST_ENV_CELL + 1);
  EXPECT_EQ(w.cell_at(CX * L + 96, CY * L + 106, 64.5).cell, std::nullopt);
}

// ---- the placed triangles ------------------------------------------------------------

/// Point v turned by q and moved to o: q v q*, then o.
D3 place_by(const Frame& f, D3 p) {
  const auto& q = f.orientation;
  const D3 u{q.x, q.y, q.z};
  const D3 r = u * (2 * dot(u, p)) + p * (q.w * q.w - dot(u, u)) + cross(u, p) * (2 * q.w);
  return r + D3{f.origin.x, f.origin.y, f.origin.z};
}

TEST_F(WorldQueryTest, ObjectTrianglesArePlacedByTheirPartsAndCellsFrames) {
  // Every static object's physics polygons placed here, part frame then
  // object frame, against what the world serves (which the ray and sphere
  // loops take as the truth). Setups with turned parts and meshes shared
  // between parts and objects are among them.
  const auto source = stack(*paths_);
  // Portal bytes for an id, dereferenced directly.
  const auto get = [&](std::uint32_t id) { return *source->get_file_by_key({EOR_PORTAL_NAMESPACE, id}); };
  using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;  // cell, object, part, polygon
  std::map<Key, std::vector<std::array<D3, 3>>> expected;
  // A GfxObj's physics polygons are placed by place, moved by the landblock corner and fanned into
  // triangles under their (cell, object, part, polygon) key.
  const auto add_mesh = [&](std::uint32_t cell, std::uint32_t object, std::uint32_t part, std::uint32_t mesh_id,
                            const auto& place) {
    const auto mesh = *GfxObj::unpack(get(mesh_id));
    for (const auto& [pid, polygon] : mesh.physics_polygons) {
      std::vector<D3> corners;
      for (auto v : polygon.vertex_ids) {
        const auto& o = mesh.vertex_array.vertices.at(static_cast<std::uint16_t>(v)).origin;
        corners.push_back(place(D3{o.x, o.y, o.z}) + D3{CX * L, CY * L, 0});
      }
      for (std::size_t k = 2; k < corners.size(); ++k) {
        expected[{cell, object, part, pid}].push_back({corners[0], corners[k - 1], corners[k]});
      }
    }
  };
  for (std::uint32_t i = 0; i < ids::ENV_CELL_COUNT; ++i) {
    const auto id = ids::FIRST_ENV_CELL + i;
    const auto cell = *EnvCell::unpack(*source->get_file_by_key({EOR_CELL_NAMESPACE, id}));
    for (std::uint32_t k = 0; k < cell.static_objects.size(); ++k) {
      const auto& stab = cell.static_objects[k];
      const auto in_cell = [&](D3 p) { return place_by(stab.position, p); };
      // An id whose top byte is 0x01 is placed directly as a single mesh, part 0. Any other id is
      // read as a setup, and each of its parts is placed by placement frame 0.
      if (stab.stab_id >> 24 == 0x01) {
        add_mesh(id, k, 0, stab.stab_id, in_cell);
        continue;
      }
      const auto setup = *SetupModel::unpack(get(stab.stab_id));
      const auto& frames = setup.placement_frames.at(0).frames;
      for (std::uint32_t part = 0; part < setup.parts.size(); ++part) {
        // The part's frame is applied first, then the object's frame within the cell.
        add_mesh(id, k, part, setup.parts[part], [&](D3 p) { return in_cell(place_by(frames[part], p)); });
      }
    }
  }
  std::map<Key, std::vector<std::array<D3, 3>>> served;
  // Only object triangles from the centre landblock are collected, grouped under the same key.
  for (const auto& t : databases().triangles(CX, CY)) {
    if (t.owner.kind != HitKind::Object) continue;
    served[{t.owner.cell, t.owner.object_index, t.owner.part, t.owner.polygon}].push_back(
        {d3(t.corners[0]), d3(t.corners[1]), d3(t.corners[2])});
  }
  // Both sides must have exactly the same set of keys.
  ASSERT_EQ(served.size(), expected.size());
  std::set<std::uint32_t> parts;
  for (const auto& [key, triangles] : expected) {
    ASSERT_TRUE(served.contains(key));
    const auto& got = served.at(key);
    ASSERT_EQ(got.size(), triangles.size());
    for (const auto& t : triangles) {
      // Somewhere among the polygon's triangles, corner for corner.
      const bool found = std::any_of(got.begin(), got.end(), [&](const auto& g) {
        for (int c = 0; c < 3; ++c) {
          const D3 e = g[c] - t[c];
          if (dot(e, e) > 1e-10) return false;
        }
        return true;
      });
      EXPECT_TRUE(found) << fmt::format("cell {:08X} object {} part {} polygon {}", std::get<0>(key),
                                        std::get<1>(key), std::get<2>(key), std::get<3>(key));
    }
    parts.insert(std::get<2>(key));
  }
  // At least three distinct part indices show a multi-part setup was placed.
  EXPECT_GE(parts.size(), 3u);  // the three-part setup is among them
}

// ---- rays, sight lines, spheres -------------------------------------------------------

struct BruteHit {
  // -1 means no hit.
  double distance = -1;
  std::vector<HitOwner> owners;  ///< every owner within 1e-4 m of the nearest
};

// Keeps only kinds whose bit is in what, and hits up to max + 1e-4. Every owner within 1e-4 of the
// nearest is kept, since triangles sharing an edge or a plane can tie.
BruteHit brute_ray(const std::vector<WorldTriangle>& triangles, D3 o, D3 d, double max, std::uint8_t what) {
  std::vector<std::pair<double, const HitOwner*>> hits_found;
  double best = max;
  for (const auto& t : triangles) {
    const auto bit = t.owner.kind == HitKind::Terrain ? hits::TERRAIN : t.owner.kind == HitKind::Cell ? hits::CELLS : hits::OBJECTS;
    if ((bit & what) == 0) continue;
    const double s = ray_triangle(o, d, d3(t.corners[0]), d3(t.corners[1]), d3(t.corners[2]));
    // s > 0 drops hits behind or exactly at the origin.
    if (s > 0 && s <= max + 1e-4) {
      hits_found.emplace_back(s, &t.owner);
      best = std::min(best, s);
    }
  }
  BruteHit out;
  if (hits_found.empty()) return out;
  out.distance = best;
  for (const auto& [s, owner] : hits_found) {
    if (s <= best + 1e-4) out.owners.push_back(*owner);
  }
  return out;
}

TEST_F(WorldQueryTest, RaysAgreeWithALoopOverEveryPlacedTriangle) {
  const auto w = databases();
  const auto triangles = all_triangles(w);
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> along(0, AREA_SIDE), unit(-1, 1), height(20, 230), length(1, 400);
  std::uniform_real_distribution<double> near_x(86, 106), near_y(86, 126), near_z(55, 69);
  std::vector<WorldRay> rays;
  for (int i = 0; i < 100'000; ++i) {
    WorldRay ray;
    // Half start among the cells and their objects, half anywhere above the area.
    ray.origin = i % 2 == 0 ? WorldPoint{CX * L + near_x(rng), CY * L + near_y(rng), near_z(rng)}
                            : WorldPoint{AREA_X0 + along(rng), AREA_Y0 + along(rng), height(rng)};
    ray.direction = {unit(rng), unit(rng), unit(rng)};
    ray.max_distance = length(rng);
    // Every fourth ray uses a random nonzero mask from 1 to 7 over the three kind bits; the others
    // use ALL.
    ray.what = i % 4 == 3 ? static_cast<std::uint8_t>(1 + rng() % 7) : hits::ALL;
    rays.push_back(ray);
  }
  const auto answers = w.raycast(rays, 2);
  int wrong = 0, hit = 0;
  std::set<HitKind> kinds;
  for (std::size_t i = 0; i < rays.size(); ++i) {
    const auto& ray = rays[i];
    D3 d = d3(ray.direction);
    // Normalised here so ray_triangle's distance is in metres and compares with max_distance. The
    // library is given the raw direction.
    d = d * (1 / std::sqrt(dot(d, d)));
    const auto expected = brute_ray(triangles, d3(ray.origin), d, ray.max_distance, ray.what);
    const auto& got = answers[i].hit;
    bool agree;
    if (!got) {
      // A miss agrees when the loop found nothing, or only a hit within 1e-4 of the reach.
      agree = expected.distance < 0 || expected.distance > ray.max_distance - 1e-4;
    } else {
      ++hit;
      kinds.insert(got->owner.kind);
      // A hit agrees when its distance is within 1e-4 and its owner is among the tied owners.
      agree = std::abs(got->distance - expected.distance) <= 1e-4 &&
              std::find(expected.owners.begin(), expected.owners.end(), got->owner) != expected.owners.end();
    }
    if (!agree && ++wrong < 5) {
      ADD_FAILURE() << fmt::format("ray {}: got {} at {}, the loop finds {} at {}", i, got.has_value(),
                                   got ? got->distance : -1.0, expected.owners.size(), expected.distance);
    }
  }
  EXPECT_EQ(wrong, 0);
  // Enough hits that the comparison is not met by misses alone.
  EXPECT_GT(hit, 30'000);
  EXPECT_EQ(kinds.size(), 3u);  // terrain, cells and objects were all hit
}

TEST_F(WorldQueryTest, RayHitsNameTheObjectPartAndMesh) {
  const auto w = databases();
  // Cell 0's first static, FIRST_SETUP, stands 1 m east and north of the
  // cell's origin (96, 96, 60); its second part (FIRST_MESH + 1, a box 3 m
  // wide and 3 m high) rests 1.5 m up. Straight down from inside it hits its floor.
  const WorldPoint origin{CX * L + 97.2, CY * L + 97.1, 63.0};
  const auto a = w.raycast(origin, {0, 0, -1}, 10.0);
  ASSERT_TRUE(a.hit);
  // The box's floor is at 60 + 1.5 = 61.5 m, and the ray starts at 63 m: 1.5 m.
  EXPECT_NEAR(a.hit->distance, 1.5, 1e-5);
  EXPECT_EQ(a.hit->owner.kind, HitKind::Object);
  EXPECT_EQ(a.hit->owner.cell, ids::FIRST_ENV_CELL);
  EXPECT_EQ(a.hit->owner.object, ids::FIRST_SETUP);
  EXPECT_EQ(a.hit->owner.part, 1u);
  EXPECT_EQ(a.hit->owner.mesh, ids::FIRST_MESH + 1);
  EXPECT_NEAR(a.hit->normal.z, 1.0f, 1e-6);  // turned towards the origin
  EXPECT_NEAR(a.hit->point.z, 61.5, 1e-5);
  // Only the cell: through the object to the cell's floor at 60 m.
  const auto floor = w.raycast(origin, {0, 0, -1}, 10.0, hits::CELLS);
  ASSERT_TRUE(floor.hit);
  EXPECT_EQ(floor.hit->owner.kind, HitKind::Cell);
  // From 63 m to the cell floor at 60 m: 3 m.
  EXPECT_NEAR(floor.hit->distance, 3.0, 1e-5);
  // Nothing within reach, a zero direction, and a ray outside the grid.
  EXPECT_FALSE(w.raycast(origin, {0, 0, -1}, 1.0).hit);
  EXPECT_FALSE(w.raycast(origin, {0, 0, 0}, 10.0).hit);
  EXPECT_FALSE(w.raycast({-500, -500, 50}, {-1, 0, 0}, 100.0).hit);
}

TEST_F(WorldQueryTest, SightIsClearExactlyWhenNoRayHitFallsBetween) {
  const auto w = databases();
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> along(0, AREA_SIDE), height(20, 230);
  std::vector<std::array<WorldPoint, 2>> segments;
  for (int i = 0; i < 20'000; ++i) {
    segments.push_back({WorldPoint{AREA_X0 + along(rng), AREA_Y0 + along(rng), height(rng)},
                        WorldPoint{AREA_X0 + along(rng), AREA_Y0 + along(rng), height(rng)}});
  }
  // Each segment is also cast as a ray along it with the segment's length as the reach, and the
  // two answers are compared.
  const auto sights = w.line_of_sight(segments, 2);
  int clear = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& [a, b] = segments[i];
    const WorldPoint d{b.x - a.x, b.y - a.y, b.z - a.z};
    const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const auto hit = w.raycast(a, d, length);
    // Hits within a micrometre of either end may go either way.
    if (hit.hit && (hit.hit->distance < 1e-6 || hit.hit->distance > length - 1e-6)) continue;
    EXPECT_EQ(sights[i].clear, !hit.hit.has_value()) << i;
    clear += sights[i].clear;
  }
  // Both clear and blocked segments occur in numbers, so neither answer is met by default.
  EXPECT_GT(clear, 1000);
  EXPECT_LT(clear, 19'000);
}

TEST_F(WorldQueryTest, SpheresTouchEveryPolygonWithinTheirRadius) {
  const auto w = databases();
  const auto triangles = all_triangles(w);
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> near_x(80, 112), near_y(80, 132), near_z(50, 75), radius(0.1, 8);
  for (int i = 0; i < 2'000; ++i) {
    const WorldPoint c{CX * L + near_x(rng), CY * L + near_y(rng), near_z(rng)};
    const double r = radius(rng);
    const auto answer = w.overlap_sphere(c, r);
    // Triangles closer than r - 1e-4 must be reported, and reported ones must be closer than r +
    // 1e-4. Anything between may go either way.
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> got, sure, maybe;
    // Object index and part are folded into one number as object_index * 16 + part.
    const auto key = [](const HitOwner& o) { return std::tuple{o.landblock, o.cell, o.object_index * 16 + o.part, static_cast<std::uint32_t>(o.kind), o.polygon}; };
    for (const auto& o : answer.touched) EXPECT_TRUE(got.insert(key(o)).second) << "listed twice";
    for (const auto& t : triangles) {
      const double dist = point_triangle_distance(d3(c), d3(t.corners[0]), d3(t.corners[1]), d3(t.corners[2]));
      if (dist < r - 1e-4) sure.insert(key(t.owner));
      if (dist < r + 1e-4) maybe.insert(key(t.owner));
    }
    for (const auto& k : sure) EXPECT_TRUE(got.contains(k)) << i;
    for (const auto& k : got) EXPECT_TRUE(maybe.contains(k)) << i;
  }
}

// ---- stacks, damage, the cache ----------------------------------------------------------

TEST_F(WorldQueryTest, ALogicArchiveInFrontAnswersAsTheDatabasesDo) {
  // Strips the portal and cell databases into one pruned archive on one thread. A world with that
  // archive in front of both databases, and one over the archive alone, must answer as the
  // databases alone do.
  const auto logic = *dir_ / "logic.qva";
  StripOptions options;
  options.prune = true;
  options.threads = 1;
  ASSERT_TRUE(strip_archive(paths_->at(0), paths_->at(1), logic, options).has_value());
  const auto alone = databases();
  for (const auto& files : {std::vector<fs::path>{logic, paths_->at(0), paths_->at(1)}, std::vector<fs::path>{logic}}) {
    SCOPED_TRACE(files.size() == 1 ? "the archive alone" : "the archive in front");
    const auto stacked = world(files);
    std::mt19937_64 rng(13);
    std::uniform_real_distribution<double> along(0, AREA_SIDE), unit(-1, 1), near_x(86, 106), near_y(86, 126), near_z(55, 69);
    for (int i = 0; i < 10'000; ++i) {
      const double x = AREA_X0 + along(rng), y = AREA_Y0 + along(rng);
      const auto g1 = alone.ground(x, y), g2 = stacked.ground(x, y);
      ASSERT_EQ(g1.ground.has_value(), g2.ground.has_value());
      // Heights must be exactly equal, not merely close.
      EXPECT_EQ(g1.ground->z, g2.ground->z);
      const WorldPoint p{CX * L + near_x(rng), CY * L + near_y(rng), near_z(rng)};
      EXPECT_EQ(alone.cell_at(p.x, p.y, p.z).cell, stacked.cell_at(p.x, p.y, p.z).cell);
      const WorldPoint d{unit(rng), unit(rng), unit(rng)};
      const auto r1 = alone.raycast(p, d, 300), r2 = stacked.raycast(p, d, 300);
      ASSERT_EQ(r1.hit.has_value(), r2.hit.has_value());
      // Nothing the stacked world needs is missing or unreadable.
      EXPECT_TRUE(r2.unread.empty());
      if (r1.hit) {
        EXPECT_EQ(r1.hit->distance, r2.hit->distance);
        EXPECT_EQ(r1.hit->owner, r2.hit->owner);
      }
    }
  }
}

/// A source that answers some keys with bytes or errors of its own.
class Tampered : public ResourceSource {
 public:
  explicit Tampered(std::shared_ptr<const ResourceSource> inner) : inner_(std::move(inner)) {}
  // Ids in this map are answered with the stored bytes or error, whatever the namespace. Every
  // other id, and all metadata and namespace checks, come from the inner source.
  std::map<std::uint32_t, Result<std::vector<std::uint8_t>>> replaced;

  Result<std::vector<std::uint8_t>> get_file_by_key(const ResourceKey& key) const override {
    if (auto it = replaced.find(key.file_id); it != replaced.end()) return it->second;
    return inner_->get_file_by_key(key);
  }
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const override {
    return inner_->get_metadata_by_key(key);
  }
  bool has_namespace(std::string_view ns) const override { return inner_->has_namespace(ns); }

 private:
  std::shared_ptr<const ResourceSource> inner_;
};

TEST_F(WorldQueryTest, DamagedRecordsAreNamedAndTheRestStillAnswers) {
  auto source = std::make_shared<Tampered>(stack(*paths_));
  const auto terrain = (CX << 24) | (CY << 16) | 0xFFFF;
  // 100 zero bytes are too short for a terrain record.
  source->replaced.emplace(terrain, std::vector<std::uint8_t>(100, 0));  // a short terrain record
  // The same portal key place_cells derives for the environment, answered as not found.
  source->replaced.emplace(0x0D000000u | (ids::ENVIRONMENT & 0xFFFF), std::unexpected(DatError::not_found(ids::ENVIRONMENT)));
  // Three bytes in place of the second part's mesh.
  source->replaced.emplace(ids::FIRST_MESH + 1, std::vector<std::uint8_t>{1, 2, 3});
  const auto w = *World::create(source);

  const auto g = w.ground(CX * L + 10, CY * L + 10);
  EXPECT_FALSE(g.ground);
  // The damaged terrain record is named once, and its error text mentions CellLandblock.
  ASSERT_EQ(g.unread.size(), 1u);
  EXPECT_EQ(g.unread[0].id, terrain);
  EXPECT_NE(g.unread[0].error.find("CellLandblock"), std::string::npos) << g.unread[0].error;
  // The neighbour is whole.
  EXPECT_TRUE(w.ground(CX * L - 10, CY * L + 10).ground);

  // No cell has its shape; each is named.
  const auto c = w.cell_at(CX * L + 96, CY * L + 106, 62);
  // Every env cell uses the missing environment, so no cell has a shape and each appears in
  // unread.
  EXPECT_FALSE(c.cell);
  std::set<std::uint32_t> named;
  for (const auto& u : c.unread) named.insert(u.id);
  for (std::uint32_t i = 0; i < ids::ENV_CELL_COUNT; ++i) EXPECT_TRUE(named.contains(ids::FIRST_ENV_CELL + i));

  // The objects whose meshes read are still there; the damaged part's cell is named.
  const auto r = w.raycast({CX * L + 97.2, CY * L + 97.1, 70.0}, {0, 0, -1}, 20.0);
  ASSERT_TRUE(r.hit);
  EXPECT_EQ(r.hit->owner.kind, HitKind::Object);
  EXPECT_NE(r.hit->owner.mesh, ids::FIRST_MESH + 1);  // the damaged mesh has nothing to hit
  bool part_named = false;
  for (const auto& u : r.unread) part_named |= u.error.find(fmt::format("mesh 0x{:08X}", ids::FIRST_MESH + 1)) != std::string::npos;
  EXPECT_TRUE(part_named);
}

TEST_F(WorldQueryTest, TheCacheStaysWithinItsBoundAndAnswersTheSame) {
  const auto unbounded = databases();
  // A 1-byte cache holds at most one landblock. Two threads cast the rays over it, and the
  // distances must equal those of an unbounded world.
  const auto tight = world(*paths_, WorldOptions{.cache_bytes = 1});
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> along(0, AREA_SIDE), unit(-1, 1);
  std::vector<WorldRay> rays;
  for (int i = 0; i < 3'000; ++i) {
    rays.push_back(WorldRay{{AREA_X0 + along(rng), AREA_Y0 + along(rng), 120}, {unit(rng), unit(rng), unit(rng)}, 300});
  }
  const auto a = unbounded.raycast(rays, 1);
  const auto b = tight.raycast(rays, 2);
  for (std::size_t i = 0; i < rays.size(); ++i) {
    ASSERT_EQ(a[i].hit.has_value(), b[i].hit.has_value());
    if (a[i].hit) {
      EXPECT_EQ(a[i].hit->distance, b[i].hit->distance);
    }
  }
  EXPECT_LE(tight.cache_stats().landblocks, 1u);
  // The area has nine landblocks, so more than nine builds means landblocks were let go and built
  // again.
  EXPECT_GT(tight.cache_stats().builds, 9u);  // landblocks were let go and built again
  // Unbounded, each landblock is built exactly once.
  EXPECT_EQ(unbounded.cache_stats().builds, unbounded.cache_stats().landblocks);
}

TEST_F(WorldQueryTest, OptionsOutsideTheirRangeAreRefused) {
  // Zero and one past MAX_WORLD_TERRAIN_FACTOR are both refused with the exact message, which
  // gives the range as 1 to 16.
  for (const auto factor : {0u, MAX_WORLD_TERRAIN_FACTOR + 1}) {
    const auto w = World::create(stack(*paths_), WorldOptions{.terrain_factor = factor});
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().to_string(), DatError::other(fmt::format("terrain factor {} is outside 1 to 16", factor)).to_string());
  }
}

TEST_F(WorldQueryTest, QvQueryAnswersOneQueryOrAStreamOfThem) {
  if (std::string(QV_EXE).empty()) GTEST_SKIP() << "qv is not built";
  // Runs qv query on the cell database with the portal as --source, merging stderr into stdout.
  // Returns the exit status and all output.
  const auto run = [&](const std::string& args) {
    const auto command = fmt::format("{} query {} --source {} {} 2>&1", QV_EXE, paths_->at(1).string(), paths_->at(0).string(), args);
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = pclose(pipe);
    return std::pair{WEXITSTATUS(status), out};
  };
  const auto x = CX * L, y = CY * L;
  // A single query on the command line prints a single line.
  EXPECT_EQ(run(fmt::format("cell {} {} 62", x + 96, y + 106)), std::pair(0, std::string("cell 0xA9B40101\n")));
  const auto [status, out] = run(fmt::format("ray {} {} 63 0 0 -1", x + 97.2, y + 97.1));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(out.starts_with("hit 1.5 at ")) << out;
  // The text names the object, its static index and cell, the part and the mesh.
  EXPECT_NE(out.find("object 0x02000001 (static 0 of cell 0xA9B40100) part 1 mesh 0x01000002"), std::string::npos) << out;

  const auto queries = *dir_ / "queries.txt";
  {
    std::ofstream file(queries);
    // A ground, a comment line, a sight, a ray from outside the grid and the unknown query "what".
    // The comment gives no answer, so four lines are expected.
    file << fmt::format("ground {} {}\n# a comment\nsight {} {} 300 {} {} 300\nray -5 -5 0 -1 0 0\nwhat 1 2\n", x + 30, y + 40,
                        x + 10, y + 10, x + 100, y + 100);
  }
  const auto [batch_status, lines] = run(fmt::format("--json --batch {}", queries.string()));
  // The unknown query makes the exit status 1, yet the valid queries are still answered.
  EXPECT_EQ(batch_status, 1);  // one line was not a query
  std::istringstream in(lines);
  std::vector<std::string> answers;
  for (std::string line; std::getline(in, line);) answers.push_back(line);
  ASSERT_GE(answers.size(), 4u) << lines;
  const auto ground = w_ground_json(answers[0]);
  // The JSON z must match the library's ground to 1e-9.
  EXPECT_NEAR(ground, databases().ground(x + 30, y + 40).ground->z, 1e-9);
  EXPECT_EQ(answers[1], R"({"clear":true,"unread":[]})");
  // A ray outside the grid gives a null hit and no unread records.
  EXPECT_EQ(answers[2], R"({"hit":null,"unread":[]})");
  EXPECT_NE(answers[3].find("unknown query 'what'"), std::string::npos);
}

}  // namespace
