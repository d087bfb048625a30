/*
 * Checks the landblock subdivider. It refines a 9 by 9 control grid of heights, terrain types and
 * road codes into a square vertex grid of 8*factor+1 points a side, with positions, normals,
 * per-vertex type and road, and a triangle index list. The helpers in the anonymous namespaces
 * build control grids and read results back, so each test states only the inputs it varies.
 * Heights are checked against the control points, against bilinear interpolation and against
 * neighbour edge strips. Noise is checked through whole meshes and through the scale table, mirror
 * clamp and displacement functions directly. terrain_subdiv_inputs turns a CellLandblock and its
 * neighbours into subdivider input, and the closing tests go through that path.
 */
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/terrain_subdiv.hpp"

using namespace quorvane;

namespace {

// Every entry gets the same value, so a type grid made this way gives one terrain type, and so one
// noise scale, across the landblock.
template <class T>
ControlGrid<T> filled(T value) {
  ControlGrid<T> g;
  for (auto& column : g) column.fill(value);
  return g;
}

// The first index is x and the second y, matching how bilinear below reads the grid.
ControlGrid<float> grid_of(float (*fn)(int x, int y)) {
  ControlGrid<float> g;
  for (int x = 0; x < 9; ++x)
    for (int y = 0; y < 9; ++y) g[x][y] = fn(x, y);
  return g;
}

// Heights lie in [0, top). A fixed seed gives the same grid on each run with the same standard
// library, which the determinism test relies on.
ControlGrid<float> random_heights(std::uint32_t seed, float top) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(0.0f, top);
  ControlGrid<float> g;
  for (auto& column : g)
    for (auto& h : column) h = dist(rng);
  return g;
}

// These are terrain type codes. The scale table test gives their noise scales as 1.0 for STONE,
// 0.8 for MEADOW, 0.3 for SNOW and 0 for WATER, so WATER meshes carry no noise.
constexpr std::uint8_t STONE = 0;
constexpr std::uint8_t MEADOW = 1;
constexpr std::uint8_t SNOW = 15;
constexpr std::uint8_t WATER = 16;

// Wraps the full call with a uniform type grid and all road codes 0. The defaults give no
// neighbour strips, landblock id 0 and seed 1.
SubdividedLandblock subdivide(const ControlGrid<float>& heights, std::uint32_t factor,
                              std::uint8_t type, const AdjacentEdges& edges = {},
                              std::uint32_t id = 0, std::uint64_t seed = 1) {
  auto r = subdivide_landblock(heights, edges, factor, filled<std::uint8_t>(type),
                               filled<std::uint8_t>(0), id, seed);
  EXPECT_TRUE(r.has_value());
  return std::move(*r);
}

float z_at(const SubdividedLandblock& m, std::uint32_t a, std::uint32_t b) {
  // Positions hold x, y, z per vertex, and vertex (a, b) has index a*grid_size + b. In a 33-point
  // grid, (30, 16) is vertex 1006, and its z is float 3020.
  return m.positions[3 * (static_cast<std::size_t>(a) * m.grid_size + b) + 2];
}

// The bilinear surface through the control grid at grid coordinate (u, v).
double bilinear(const ControlGrid<float>& h, double u, double v) {
  // Clamping the cell to 7 lets u or v equal 8 exactly. For u = 8.0, cu = 7 and fu = 1, so the
  // weight falls wholly on h[8].
  const int cu = std::min(static_cast<int>(u), 7), cv = std::min(static_cast<int>(v), 7);
  const double fu = u - cu, fv = v - cv;
  return h[cu][cv] * (1 - fu) * (1 - fv) + h[cu + 1][cv] * fu * (1 - fv) +
         h[cu][cv + 1] * (1 - fu) * fv + h[cu + 1][cv + 1] * fu * fv;
}

// Uses the mesh's own min_z and max_z rather than rescanning positions.
float max_abs_z(const SubdividedLandblock& m) {
  return std::max(std::fabs(m.min_z), std::fabs(m.max_z));
}

}  // namespace

// The grid is 8*factor+1 points a side, and each sub-cell has two triangles of three indices, so
// there are 6*(8*factor)^2 indices. For factor 2 that is 17 points a side, 289 vertices, 867
// floats and 16*16*6 = 1536 indices.
TEST(TerrainSubdiv, OutputSizesFollowTheFactor) {
  struct Case {
    std::uint32_t factor, grid, vertices, floats, indices;
  };
  for (const Case c : {Case{1, 9, 81, 243, 384}, Case{2, 17, 289, 867, 1536},
                       Case{4, 33, 1089, 3267, 6144}, Case{8, 65, 4225, 12675, 24576}}) {
    SCOPED_TRACE(c.factor);
    const auto m = subdivide(random_heights(c.factor, 40.0f), c.factor, STONE);
    EXPECT_EQ(m.grid_size, c.grid);
    EXPECT_EQ(m.vertex_count, c.vertices);
    EXPECT_EQ(m.positions.size(), c.floats);
    EXPECT_EQ(m.normals.size(), c.floats);
    EXPECT_EQ(m.terrain_types.size(), c.vertices);
    EXPECT_EQ(m.road_codes.size(), c.vertices);
    ASSERT_EQ(m.indices.size(), c.indices);
    for (const std::uint32_t i : m.indices) ASSERT_LT(i, c.vertices);
    // The last vertex sits at x = y = 192 for every factor, so the spacing is 192/(8*factor): 24
    // at factor 1, 3 at factor 8.
    EXPECT_FLOAT_EQ(m.positions[3 * (c.vertices - 1)], 192.0f);
    EXPECT_FLOAT_EQ(m.positions[3 * (c.vertices - 1) + 1], 192.0f);
  }
}

// Factor 0 and anything above MAX_SUBDIV_FACTOR come back as errors, not as empty meshes.
// 0x20000000 is among the cases because 8 times it is 2^32, which wraps a 32-bit side length to 0.
TEST(TerrainSubdiv, RefusesFactorsItCannotBuild) {
  const auto heights = filled(0.0f);
  const auto types = filled<std::uint8_t>(0);
  const auto zero = subdivide_landblock(heights, {}, 0, types, types, 0, 0);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().kind(), DatError::Kind::Other);
  EXPECT_EQ(zero.error().text(), "subdiv_factor must be >= 1");

  for (const std::uint32_t factor : {MAX_SUBDIV_FACTOR + 1, 0x20000000u, UINT32_MAX}) {
    const auto r = subdivide_landblock(heights, {}, factor, types, types, 0, 0);
    ASSERT_FALSE(r.has_value()) << factor;
    EXPECT_EQ(r.error().text(), "subdiv_factor must be <= 256");
  }
}

// At factor 1 every vertex is a control point, so even MEADOW, whose noise scale is nonzero, keeps
// the control heights. Here z = x + y spans 0 to 16.
TEST(TerrainSubdiv, FactorOneReproducesTheGridWithoutNoise) {
  const auto heights = grid_of([](int x, int y) { return static_cast<float>(x + y); });
  const auto m = subdivide(heights, 1, MEADOW, {}, 0xA9B40000, 0xC0FFEE);
  for (std::uint32_t a = 0; a < 9; ++a)
    for (std::uint32_t b = 0; b < 9; ++b) EXPECT_NEAR(z_at(m, a, b), heights[a][b], 1e-6);
  EXPECT_EQ(m.min_z, 0.0f);
  EXPECT_EQ(m.max_z, 16.0f);
}

// WATER's zero noise scale leaves pure interpolation. A flat grid stays flat, and on a slope each
// vertex (4*i, 4*j) reproduces control point (i, j).
TEST(TerrainSubdiv, WaterFollowsTheControlHeights) {
  const auto flat = subdivide(filled(50.0f), 4, WATER);
  for (std::size_t k = 0; k < flat.vertex_count; ++k)
    ASSERT_NEAR(flat.positions[3 * k + 2], 50.0f, 1e-5) << k;

  const auto sloped_heights = grid_of([](int x, int y) { return 11.0f * x + 7.0f * y; });
  const auto sloped = subdivide(sloped_heights, 4, WATER);
  for (std::uint32_t i = 0; i < 9; ++i)
    for (std::uint32_t j = 0; j < 9; ++j)
      EXPECT_NEAR(z_at(sloped, 4 * i, 4 * j), sloped_heights[i][j], 1e-4) << i << "," << j;

  const auto level = subdivide(filled(5.0f), 4, WATER);
  // Vertex (16, 16) of the 33-point grid is the landblock centre; on a level grid its normal must
  // point straight up.
  const std::size_t centre = 16 * 33 + 16;
  EXPECT_NEAR(level.normals[3 * centre], 0.0f, 1e-5);
  EXPECT_NEAR(level.normals[3 * centre + 1], 0.0f, 1e-5);
  EXPECT_NEAR(level.normals[3 * centre + 2], 1.0f, 1e-5);
}

// Without strips a level grid stays level. An east strip at 50 bends the sub-cells near the east
// edge, yet vertex (30, 16) moves only to about 9.7, 0.3 below the level. Vertex (32, 16), which
// is control point x = 8, keeps 10.
TEST(TerrainSubdiv, EdgeStripsShapeTheSurfaceWithinTheClamp) {
  const auto heights = filled(10.0f);
  const auto alone = subdivide(heights, 4, WATER);
  for (std::size_t k = 0; k < alone.vertex_count; ++k)
    ASSERT_NEAR(alone.positions[3 * k + 2], 10.0f, 1e-3);

  // The east strip holds two neighbour lines indexed [line][y]; north and south strips are indexed
  // [x][line], as the inputs test shows.
  AdjacentEdges edges;
  edges.east.emplace();
  for (auto& row : *edges.east) row.fill(50.0f);
  const auto beside = subdivide(heights, 4, WATER, edges);
  EXPECT_NEAR(z_at(beside, 30, 16), 9.7f, 0.05);
  EXPECT_NEAR(z_at(beside, 32, 16), 10.0f, 0.1);
  EXPECT_GT(std::fabs(z_at(beside, 30, 16) - z_at(alone, 30, 16)), 0.25f);
}

// Each case names a vertex two sub-steps inside the strip's edge and its mirror near the opposite
// edge. A strip at -40 leaves the near vertex at 10.3, 0.3 from the level of 10, while the far one
// stays at 10, so a strip acts only on its own side.
TEST(TerrainSubdiv, EachStripIsReadOnItsOwnSide) {
  // A strip far below the grid pulls the neighbouring sub-cells down to the
  // clamp on its side only; the opposite side stays level.
  const auto heights = filled(10.0f);
  struct Case {
    const char* side;
    AdjacentEdges edges;
    std::uint32_t near_a, near_b, far_a, far_b;
  };
  AdjacentEdges east, west, north, south;
  east.east.emplace();
  for (auto& row : *east.east) row.fill(-40.0f);
  west.west.emplace();
  for (auto& row : *west.west) row.fill(-40.0f);
  north.north.emplace();
  for (auto& pair : *north.north) pair.fill(-40.0f);
  south.south.emplace();
  for (auto& pair : *south.south) pair.fill(-40.0f);
  for (const Case& c : {Case{"east", east, 30, 16, 2, 16}, Case{"west", west, 2, 16, 30, 16},
                        Case{"north", north, 16, 30, 16, 2}, Case{"south", south, 16, 2, 16, 30}}) {
    SCOPED_TRACE(c.side);
    const auto m = subdivide(heights, 4, WATER, c.edges);
    EXPECT_NEAR(z_at(m, c.near_a, c.near_b), 10.3f, 1e-4);
    EXPECT_NEAR(z_at(m, c.far_a, c.far_b), 10.0f, 1e-4);
  }
}

// On a flat zero grid the height is the noise alone. Stone must pass 0.05 in both directions and
// stay within NOISE_AMPLITUDE_MAX_M. With the same id and seed, snow samples the same noise at
// scale 0.3, so its peak should be 0.3 times stone's, to within 5 percent of stone's peak.
TEST(TerrainSubdiv, StoneNoiseIsBoundedAndSnowIsCalmer) {
  const auto heights = filled(0.0f);
  const auto stone = subdivide(heights, 4, STONE, {}, 0xA9B40000, 0xC0FFEE);
  bool above = false, below = false;
  for (std::size_t k = 0; k < stone.vertex_count; ++k) {
    const float z = stone.positions[3 * k + 2];
    ASSERT_LE(std::fabs(z), NOISE_AMPLITUDE_MAX_M + 1e-5f);
    above |= z > 0.05f;
    below |= z < -0.05f;
  }
  EXPECT_TRUE(above);
  EXPECT_TRUE(below);

  const auto snow = subdivide(heights, 4, SNOW, {}, 0xA9B40000, 0xC0FFEE);
  const float stone_max = max_abs_z(stone), snow_max = max_abs_z(snow);
  EXPECT_LT(snow_max, stone_max);
  EXPECT_LT(std::fabs(snow_max - 0.3f * stone_max), 0.05f * stone_max);
}

// At factor 4, vertex (a, b) sits at control coordinate (a/4, b/4). Whatever the noise adds, no
// vertex may stray more than 0.3 from the bilinear surface there.
TEST(TerrainSubdiv, VerticesStayNearTheCollisionSurface) {
  const auto heights = random_heights(7, 50.0f);
  const auto m = subdivide(heights, 4, STONE, {}, 0x12340000, 99);
  for (std::uint32_t a = 0; a < m.grid_size; ++a)
    for (std::uint32_t b = 0; b < m.grid_size; ++b)
      ASSERT_LE(std::fabs(z_at(m, a, b) - bilinear(heights, a / 4.0, b / 4.0)), 0.3001)
          << a << "," << b;
}

// Row grid_size-2 is the last one before the far control line. With random heights below 72, it
// must stay finite and within -1 to 200.
TEST(TerrainSubdiv, IrregularGridStaysFiniteAtTheFarEdge) {
  const auto heights = random_heights(3, 72.0f);
  const auto m = subdivide(heights, 4, STONE);
  for (std::uint32_t b = 0; b < m.grid_size; ++b) {
    const float z = z_at(m, m.grid_size - 2, b);
    ASSERT_TRUE(std::isfinite(z));
    EXPECT_GT(z, -1.0f);
    EXPECT_LT(z, 200.0f);
  }
}

// Comparing bit patterns rather than float values catches differences that == hides, such as -0
// against +0, and treats identical NaN bits as equal.
TEST(TerrainSubdiv, RepeatedRunsAreBitIdentical) {
  const auto heights = random_heights(11, 60.0f);
  const auto first = subdivide(heights, 8, STONE, {}, 0xA9B40000, 0xC0FFEE);
  const auto second = subdivide(heights, 8, STONE, {}, 0xA9B40000, 0xC0FFEE);
  const auto bits = [](const std::vector<float>& v) {
    std::vector<std::uint32_t> out;
    for (const float f : v) out.push_back(std::bit_cast<std::uint32_t>(f));
    return out;
  };
  EXPECT_EQ(bits(first.positions), bits(second.positions));
  EXPECT_EQ(bits(first.normals), bits(second.normals));
  EXPECT_EQ(first.terrain_types, second.terrain_types);
  EXPECT_EQ(first.indices, second.indices);
}

// Vertex k sits at a = k / grid_size, b = k % grid_size, with x growing with a and y with b. At
// factor 2 (spacing 12), triangle (1, 18, 0) gives edges (12, 0) and (0, -12) from vertex 1, so
// the cross product's z is -144: negative, which is clockwise seen from above.
TEST(TerrainSubdiv, TrianglesRunClockwiseSeenFromAbove) {
  const auto m = subdivide(random_heights(5, 30.0f), 2, STONE);
  ASSERT_GE(m.indices.size(), 6u);
  const std::vector<std::uint32_t> first(m.indices.begin(), m.indices.begin() + 6);
  EXPECT_EQ(first, (std::vector<std::uint32_t>{1, 18, 0, 18, 17, 0}));
  const auto one = subdivide(filled(0.0f), 1, WATER);
  EXPECT_EQ(std::vector<std::uint32_t>(one.indices.begin(), one.indices.begin() + 6),
            (std::vector<std::uint32_t>{1, 10, 0, 10, 9, 0}));

  for (std::size_t t = 0; t < m.indices.size(); t += 3) {
    const float* p0 = &m.positions[3 * m.indices[t]];
    const float* p1 = &m.positions[3 * m.indices[t + 1]];
    const float* p2 = &m.positions[3 * m.indices[t + 2]];
    const float cross = (p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0]);
    ASSERT_LT(cross, 0.0f) << "triangle " << t / 3;
  }
}

// Each vertex takes the type and road of its nearest control point, found by rounding a/4 and b/4
// with halves going away from zero.
TEST(TerrainSubdiv, NearestControlPointGivesTypeAndRoad) {
  ControlGrid<std::uint8_t> types, roads;
  for (int x = 0; x < 9; ++x)
    for (int y = 0; y < 9; ++y) {
      types[x][y] = static_cast<std::uint8_t>(x * 9 + y + 40);  // above 31: copied, no noise
      roads[x][y] = static_cast<std::uint8_t>((x + y) % 4);
    }
  const auto m = *subdivide_landblock(filled(3.0f), {}, 4, types, roads, 0, 5);
  // u = 0.5 rounds away from zero to 1; u = 0.25 rounds to 0; u = 7.75 to 8.
  struct Case {
    std::uint32_t a, b, x, y;
  };
  // In case (14, 6), u = 3.5 rounds to 4 and v = 1.5 rounds to 2, so control point (4, 2) supplies
  // both values.
  for (const Case c : {Case{2, 1, 1, 0}, Case{1, 2, 0, 1}, Case{31, 32, 8, 8}, Case{14, 6, 4, 2}}) {
    const std::size_t k = static_cast<std::size_t>(c.a) * m.grid_size + c.b;
    EXPECT_EQ(m.terrain_types[k], types[c.x][c.y]) << c.a << "," << c.b;
    EXPECT_EQ(m.road_codes[k], roads[c.x][c.y]) << c.a << "," << c.b;
  }
  // With every type at 40 or more and a flat grid at 3, every vertex must stay at 3.
  for (std::size_t k = 0; k < m.vertex_count; ++k) ASSERT_NEAR(m.positions[3 * k + 2], 3.0f, 1e-5);
}

// mirror_clamp reflects an index about 0 and 8, so -2 gives 2, 10 gives 6 and 16 gives 0. Values
// whose reflection still falls outside 0..8 are pinned: 17 gives 0 and -9 gives 8. INT_MIN and
// INT_MAX give 8 and 0.
TEST(TerrainSubdiv, MirrorClampFoldsIndicesIntoTheGrid) {
  struct Case {
    std::int32_t in, out;
  };
  for (const Case c : {Case{0, 0}, Case{5, 5}, Case{8, 8}, Case{-1, 1}, Case{-2, 2}, Case{-8, 8},
                       Case{-9, 8}, Case{INT_MIN, 8}, Case{9, 7}, Case{10, 6}, Case{16, 0},
                       Case{17, 0}, Case{INT_MAX, 0}})
    EXPECT_EQ(mirror_clamp(c.in), c.out) << c.in;
}

// The cases fall into bands: 0 and 31 give 1.0; 1 and 29 give 0.8; 4 and 12 give 0.5; 2, 15 and 27
// give 0.3. Types 16, 23, 32 and 255 give 0. The scales are compared exactly.
TEST(TerrainSubdiv, NoiseScalesByTerrainType) {
  struct Case {
    std::uint32_t type;
    float scale;
  };
  for (const Case c : {Case{0, 1.0f}, Case{31, 1.0f}, Case{1, 0.8f}, Case{29, 0.8f}, Case{4, 0.5f},
                       Case{12, 0.5f}, Case{2, 0.3f}, Case{15, 0.3f}, Case{27, 0.3f},
                       Case{16, 0.0f}, Case{23, 0.0f}, Case{32, 0.0f}, Case{255, 0.0f}})
    EXPECT_EQ(terrain_noise_scale(c.type), c.scale) << c.type;
}

// Even at scale 10 the noise stays within 0.30001, and a zero or negative scale gives exactly 0.
TEST(TerrainSubdiv, NoiseHashesTheLatticeAndStaysBounded) {
  EXPECT_LE(std::fabs(noise_displacement_m(42, 123.0f, 456.0f, 10.0f)), 0.30001f);
  EXPECT_EQ(noise_displacement_m(42, 100.0f, 200.0f, 0.0f), 0.0f);
  EXPECT_EQ(noise_displacement_m(42, 100.0f, 200.0f, -1.0f), 0.0f);

  // On a lattice point the blend weights vanish and the value is the hash alone.
  const auto lattice = [](std::uint64_t s, std::int32_t cx, std::int32_t cy) {
    const std::uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xBF58476D1CE4E5B9ull,
                        k3 = 0x94D049BB133111EBull;
    // The lambda recomputes the lattice hash. It mixes seed and both cell indices into 64 bits,
    // keeps the top 24 bits of the low word as r, and maps r/2^24*2-1 into [-1, 1).
    const std::uint64_t big_s = s * k1;
    const std::uint64_t a = std::rotl((std::uint64_t{static_cast<std::uint32_t>(cx)} * k2) ^ big_s, 31) * k3;
    const std::uint64_t b = std::rotl(a ^ (std::uint64_t{static_cast<std::uint32_t>(cy)} * k1), 31) * k2;
    const std::uint64_t c = (b ^ (b >> 27)) * k3;
    const std::uint32_t r = static_cast<std::uint32_t>(c ^ (c >> 31)) >> 8;
    return static_cast<float>(r) / 16777216.0f * 2.0f - 1.0f;
  };
  // Lattice points lie every 2 units, so sample (2*cx, 2*cy) lands on cell (cx, cy). The result
  // must equal the hash times the scale 0.5 times 0.3, exactly.
  for (const auto& [cx, cy] : {std::pair{0, 0}, std::pair{3, -7}, std::pair{-1000, 52}}) {
    const float expected = lattice(42, cx, cy) * 0.5f * 0.3f;
    EXPECT_EQ(noise_displacement_m(42, 2.0f * cx, 2.0f * cy, 0.5f), expected) << cx << "," << cy;
  }

}

// Extreme inputs must still give finite values within the bound. Samples past the top of the
// lattice index, such as 1e10 and infinity, match x = 2^33. Those past the bottom match x = -2^32,
// and NaN matches coordinate 0.
TEST(TerrainSubdiv, NoiseIsFiniteAndBoundedForEveryInput) {
  const auto bounded = [](float n) { return std::isfinite(n) && std::fabs(n) <= NOISE_AMPLITUDE_MAX_M; };
  // Beyond the 32-bit lattice the index saturates; the sample then sits on
  // the last lattice line, as do the infinities.
  struct Case {
    float x, y;
  };
  for (const Case c : {Case{1e10f, 100.0f}, Case{-3e38f, 5.5f}, Case{5.5f, 1e10f},
                       Case{3e38f, -3e38f}, Case{INFINITY, 5.5f}, Case{-INFINITY, -INFINITY},
                       Case{NAN, 5.5f}, Case{5.5f, NAN}}) {
    EXPECT_PRED1(bounded, noise_displacement_m(0, c.x, c.y, 1.0f)) << c.x << "," << c.y;
  }
  const float top = noise_displacement_m(0, 8589934592.0f, 5.5f, 1.0f);  // x = 2^33
  EXPECT_EQ(noise_displacement_m(0, 1e10f, 5.5f, 1.0f), top);
  EXPECT_EQ(noise_displacement_m(0, INFINITY, 5.5f, 1.0f), top);
  const float bottom = noise_displacement_m(0, -4294967296.0f, 5.5f, 1.0f);  // x = -2^32
  EXPECT_EQ(noise_displacement_m(0, -3e38f, 5.5f, 1.0f), bottom);
  EXPECT_EQ(noise_displacement_m(0, -INFINITY, 5.5f, 1.0f), bottom);
  // NaN samples lattice line 0 of its axis.
  EXPECT_EQ(noise_displacement_m(0, NAN, 5.5f, 1.0f), noise_displacement_m(0, 0.0f, 5.5f, 1.0f));
  EXPECT_EQ(noise_displacement_m(0, 5.5f, NAN, 1.0f), noise_displacement_m(0, 5.5f, 0.0f, 1.0f));
  // A NaN scale is no noise; an infinite one saturates at the bound.
  EXPECT_EQ(noise_displacement_m(0, 3.0f, 5.5f, NAN), 0.0f);
  EXPECT_EQ(std::fabs(noise_displacement_m(0, 3.0f, 5.5f, INFINITY)), NOISE_AMPLITUDE_MAX_M);

  // A sweep of bit patterns over every exponent, NaN and infinity included.
  std::mt19937 rng(15);
  // The scale cycles through five values by k % 5, while seed, x and y come fresh from the
  // generator on each pass.
  const float scales[] = {1.0f, 0.3f, 1e30f, INFINITY, NAN};
  for (int k = 0; k < 200000; ++k) {
    const float x = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    const float y = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    const float scale = scales[k % std::size(scales)];
    const float n = noise_displacement_m(rng(), x, y, scale);
    ASSERT_PRED1(bounded, n) << std::bit_cast<std::uint32_t>(x) << " " << std::bit_cast<std::uint32_t>(y)
                             << " " << scale;
  }
}

TEST(TerrainSubdiv, NoiseIsTheWorldSpaceDisplacement) {
  // On flat stone the final height is the noise itself, sampled at world
  // coordinates: the landblock origin plus the local position.
  const std::uint32_t id = 0x0203FFFF;
  const std::uint64_t seed = 77;
  // The noise seed adds the id's low 16 bits to the seed times a fixed multiplier; for this id
  // those bits are 0xFFFF.
  const std::uint64_t noise_seed = (id & 0xFFFF) + seed * 0x9E3779B97F4A7C15ull;
  const auto m = subdivide(filled(0.0f), 8, STONE, {}, id, seed);
  for (std::uint32_t a = 0; a < m.grid_size; a += 7)
    for (std::uint32_t b = 0; b < m.grid_size; b += 5) {
      // The id's top byte 2 and next byte 3 place the landblock origin at (2*192, 3*192). Factor 8
      // spaces vertices 3 apart, so vertex (7, 5) samples x = 405, y = 591.
      const float x = 2 * 192.0f + a * 3.0f, y = 3 * 192.0f + b * 3.0f;
      ASSERT_EQ(z_at(m, a, b), noise_displacement_m(noise_seed, x, y, 1.0f)) << a << "," << b;
    }
}

namespace {

// A landblock at (x, y) whose heights and terrain come from world-grid
// functions, so that neighbours agree on their shared edge.
CellLandblock world_landblock(std::uint32_t lx, std::uint32_t ly) {
  // The id packs the landblock x into the top byte and y into the next, with 0xFFFF below.
  CellLandblock lb;
  lb.id = (lx << 24) | (ly << 16) | 0xFFFF;
  for (std::uint32_t x = 0; x < 9; ++x)
    for (std::uint32_t y = 0; y < 9; ++y) {
      // Heights and types come from world coordinates, so control x = 8 here and x = 0 of the east
      // neighbour share wx and get identical values. mix % 97 + 20 keeps heights in 20..116.
      const std::uint32_t wx = lx * 8 + x, wy = ly * 8 + y;
      const std::uint32_t mix = wx * 73856093u ^ wy * 19349663u;
      lb.height[x * 9 + y] = static_cast<std::uint8_t>(mix % 97 + 20);
      const std::uint32_t type = (wx / 3 + wy / 5) % 2 == 0 ? STONE : MEADOW;
      // The low two bits hold the road code and the type sits above them, matching the terrain
      // word in the inputs test.
      lb.terrain[x * 9 + y] = static_cast<std::uint16_t>(type << 2 | (mix & 3));
    }
  return lb;
}

}  // namespace

// Neighbour pointers go in the order east, west, north, south, with nullptr where one is missing.
// At both factors, the east mesh's a = 0 line must match this mesh's a = last line to within 1e-4,
// and likewise in b for north.
TEST(TerrainSubdiv, NeighboursMeetWithoutACrack) {
  const std::uint32_t x0 = 0x40, y0 = 0x50;
  const auto here = world_landblock(x0, y0);
  const auto east = world_landblock(x0 + 1, y0);
  const auto north = world_landblock(x0, y0 + 1);
  const auto north_east = world_landblock(x0 + 1, y0 + 1);
  const auto south_east = world_landblock(x0 + 1, y0 - 1);
  const auto north_west = world_landblock(x0 - 1, y0 + 1);
  const auto south = world_landblock(x0, y0 - 1);
  const auto west = world_landblock(x0 - 1, y0);
  for (const std::uint32_t factor : {4u, 8u}) {
    SCOPED_TRACE(factor);
    // factor is captured by reference, so each loop pass builds all three meshes at its own
    // factor.
    const auto mesh = [&](const CellLandblock& lb, LandblockNeighbours n) {
      return *subdivide_landblock(terrain_subdiv_inputs(lb, 2.0f, n), factor, 0xC0FFEE);
    };
    const auto m_here = mesh(here, {&east, &west, &north, &south});
    const auto m_east = mesh(east, {nullptr, &here, &north_east, &south_east});
    const auto m_north = mesh(north, {&north_east, &north_west, nullptr, &here});
    const std::uint32_t last = m_here.grid_size - 1;
    for (std::uint32_t i = 0; i <= last; ++i) {
      ASSERT_NEAR(z_at(m_here, last, i), z_at(m_east, 0, i), 1e-4) << "east edge " << i;
      ASSERT_NEAR(z_at(m_here, i, last), z_at(m_north, i, 0), 1e-4) << "north edge " << i;
    }
  }
}

// Each height byte is base plus its index x*9+y, so any strip value shows which neighbour vertex
// supplied it.
TEST(TerrainSubdiv, InputsComeFromTheLandblockAndItsNeighbours) {
  // Each height byte names its own vertex, so every strip entry shows
  // which neighbour line it was taken from.
  const auto numbered = [](std::uint32_t id, std::uint8_t base) {
    CellLandblock lb;
    lb.id = id;
    for (std::size_t i = 0; i < 81; ++i) {
      lb.height[i] = static_cast<std::uint8_t>(base + i);
      lb.terrain[i] = 0xA87E;  // road 2, type 31, scenery 21
    }
    return lb;
  };
  const auto here = numbered(0xA9B4FFFF, 0);
  const auto east = numbered(0xAAB4FFFF, 100);
  const auto north = numbered(0xA9B5FFFF, 100);
  // A scale of 0.5 multiplies every height byte. Only east and north are given, so the west and
  // south strips stay empty.
  const auto in = terrain_subdiv_inputs(here, 0.5f, {&east, nullptr, &north, nullptr});

  // The inputs clear the id's low 16 bits.
  EXPECT_EQ(in.landblock_id, 0xA9B40000u);
  EXPECT_EQ(in.heights[2][3], (2 * 9 + 3) * 0.5f);
  EXPECT_EQ(in.terrain_types[8][8], 31);
  EXPECT_EQ(in.road_codes[0][0], 2);
  EXPECT_FALSE(in.edges.west.has_value());
  EXPECT_FALSE(in.edges.south.has_value());
  ASSERT_TRUE(in.edges.east && in.edges.north);
  // The east strip skips neighbour x = 0, which lies on the shared edge, and takes x = 1 and 2;
  // the north strip likewise takes y = 1 and 2.
  EXPECT_EQ((*in.edges.east)[0][4], (100 + 1 * 9 + 4) * 0.5f);   // neighbour x = 1
  EXPECT_EQ((*in.edges.east)[1][4], (100 + 2 * 9 + 4) * 0.5f);   // neighbour x = 2
  EXPECT_EQ((*in.edges.north)[4][0], (100 + 4 * 9 + 1) * 0.5f);  // neighbour y = 1
  EXPECT_EQ((*in.edges.north)[4][1], (100 + 4 * 9 + 2) * 0.5f);  // neighbour y = 2

  const auto other = terrain_subdiv_inputs(here, 1.0f, {nullptr, &east, nullptr, &north});
  ASSERT_TRUE(other.edges.west && other.edges.south);
  EXPECT_EQ((*other.edges.west)[0][4], 100 + 6 * 9 + 4);   // x = -2 is neighbour x = 6
  EXPECT_EQ((*other.edges.west)[1][4], 100 + 7 * 9 + 4);   // x = -1 is neighbour x = 7
  EXPECT_EQ((*other.edges.south)[4][0], 100 + 4 * 9 + 6);  // y = -2 is neighbour y = 6
  EXPECT_EQ((*other.edges.south)[4][1], 100 + 4 * 9 + 7);  // y = -1 is neighbour y = 7
}

// Runs only when QUORVANE_PORTAL_DAT is set and client_cell_1.dat sits in the same directory;
// otherwise the test is skipped, not failed.
TEST(TerrainSubdiv, RetailTownLandblock) {
  const char* portal = std::getenv("QUORVANE_PORTAL_DAT");
  if (portal == nullptr) GTEST_SKIP() << "QUORVANE_PORTAL_DAT is not set";
  const auto cell_path = std::filesystem::path(portal).parent_path() / "client_cell_1.dat";
  if (!std::filesystem::exists(cell_path)) GTEST_SKIP() << "no cell database beside " << portal;
  auto db = DatDatabase::open(cell_path);
  ASSERT_TRUE(db.has_value()) << db.error().to_string();
  const auto bytes = db->get_file(0xA9B4FFFF);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().to_string();
  const auto landblock = CellLandblock::unpack(*bytes);
  ASSERT_TRUE(landblock.has_value());

  // Built from real data with height scale 2 and no neighbours. Each control vertex (4*i, 4*j)
  // must stay within 0.31 of its input height, the 0.3 deviation bound plus slack.
  const auto in = terrain_subdiv_inputs(*landblock, 2.0f);
  const auto m = subdivide_landblock(in, 4, 0xC0FFEE);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->grid_size, 33u);
  EXPECT_EQ(m->positions.size(), 3267u);
  EXPECT_GT(m->max_z - m->min_z, 1.0f);
  for (std::uint32_t i = 0; i < 9; ++i)
    for (std::uint32_t j = 0; j < 9; ++j)
      EXPECT_NEAR(z_at(*m, 4 * i, 4 * j), in.heights[i][j], 0.31f);
}
