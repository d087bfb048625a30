#include "quorvane/dat/terrain_subdiv.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace quorvane {
namespace {

// Odd 64-bit mixing constants of the noise lattice hash.
constexpr std::uint64_t K1 = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t K2 = 0xBF58476D1CE4E5B9ull;
constexpr std::uint64_t K3 = 0x94D049BB133111EBull;

constexpr float LANDBLOCK_CELL_M = 24.0f;
constexpr std::uint32_t LANDBLOCK_SIZE_M = 192;
// Noise is sampled on a 2 m lattice.
constexpr float NOISE_FREQUENCY = 0.5f;

constexpr std::array<float, 32> NOISE_SCALES = {
    1.0f, 0.8f, 0.3f, 0.8f, 0.5f, 1.0f, 1.0f, 1.0f,  // 0-7
    1.0f, 0.8f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 0.3f,  // 8-15
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.8f, 0.0f, 0.0f,  // 16-23 (16 is water)
    1.0f, 1.0f, 1.0f, 0.3f, 0.8f, 0.8f, 1.0f, 1.0f,  // 24-31
};

// floor(v) as a 32-bit integer, saturating at the range ends; NaN gives 0.
std::int32_t floor_to_i32(float v) {
  const float f = std::floor(v);
  if (!(f == f)) return 0;
  if (f <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  if (f >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(f);
}

float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

float lerp(float a, float b, float t) { return a + (b - a) * t; }

// The lattice hash splits into a part that depends only on the column (and
// the seed) and a finishing part that mixes in the row, so a whole column of
// vertices can share the first half.
std::uint64_t lattice_column(std::uint64_t seed_mix, std::int32_t cx) {
  const std::uint64_t x = static_cast<std::uint32_t>(cx);
  return std::rotl((x * K2) ^ seed_mix, 31) * K3;
}

std::uint64_t lattice_row(std::int32_t cy) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(cy)) * K1;
}

// A lattice value in [-1, 1) from a column part and a row part.
float lattice_value(std::uint64_t column, std::uint64_t row) {
  const std::uint64_t b = std::rotl(column ^ row, 31) * K2;
  const std::uint64_t c = (b ^ (b >> 27)) * K3;
  const std::uint32_t r = static_cast<std::uint32_t>(c ^ (c >> 31)) >> 8;
  return static_cast<float>(r) * 0x1p-24f * 2.0f - 1.0f;
}

std::int32_t wrapping_inc(std::int32_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + 1u);
}

// One lattice axis of a noise sample: the cell index, its smooth-step
// weight, and the hash parts of the cell's two lattice lines.
struct NoiseAxis {
  float weight;
  std::uint64_t lo;
  std::uint64_t hi;
};

// The smooth-step weight of a lattice coordinate within cell i. Inside the
// 32-bit lattice the fraction lies in [0, 1] (a tiny negative coordinate
// rounds to 1). Where the index saturated (the coordinate is beyond the
// lattice, and so a whole number anyway) or the coordinate is NaN, it does
// not: the sample sits on lattice line i, weight 0.
float cell_weight(float scaled, std::int32_t i) {
  const float t = scaled - static_cast<float>(i);
  return t >= 0.0f && t <= 1.0f ? fade(t) : 0.0f;
}

NoiseAxis noise_column(std::uint64_t seed_mix, float x) {
  const float scaled = x * NOISE_FREQUENCY;
  const std::int32_t i = floor_to_i32(scaled);
  return {cell_weight(scaled, i), lattice_column(seed_mix, i),
          lattice_column(seed_mix, wrapping_inc(i))};
}

NoiseAxis noise_row(float y) {
  const float scaled = y * NOISE_FREQUENCY;
  const std::int32_t i = floor_to_i32(scaled);
  return {cell_weight(scaled, i), lattice_row(i), lattice_row(wrapping_inc(i))};
}

float noise_value(const NoiseAxis& x, const NoiseAxis& y) {
  const float bottom = lerp(lattice_value(x.lo, y.lo), lattice_value(x.hi, y.lo), x.weight);
  const float top = lerp(lattice_value(x.lo, y.hi), lattice_value(x.hi, y.hi), x.weight);
  return lerp(bottom, top, y.weight);
}

// An infinite scale counts as the largest finite one, so a noise value of 0
// stays 0 instead of becoming NaN; any product beyond the bound is clamped.
float scale_noise(float value, float scale) {
  const float finite_scale = std::min(scale, std::numeric_limits<float>::max());
  return std::clamp(finite_scale * value * NOISE_AMPLITUDE_MAX_M, -NOISE_AMPLITUDE_MAX_M,
                    NOISE_AMPLITUDE_MAX_M);
}

// Catmull-Rom weights of p0..p3 at parameter t; their weighted sum equals
// 0.5 * (2 p1 + (p2 - p0) t + (2 p0 - 5 p1 + 4 p2 - p3) t^2 + (-p0 + 3 p1 - 3 p2 + p3) t^3).
// They are exactly (0, 1, 0, 0) at t = 0 and (0, 0, 1, 0) at t = 1.
std::array<float, 4> catmull_rom_weights(float t) {
  const float t2 = t * t;
  const float t3 = t2 * t;
  return {0.5f * (-t + 2.0f * t2 - t3), 0.5f * (2.0f - 5.0f * t2 + 3.0f * t3),
          0.5f * (t + 4.0f * t2 - 3.0f * t3), 0.5f * (t3 - t2)};
}

float weighted(const std::array<float, 4>& w, float p0, float p1, float p2, float p3) {
  return w[0] * p0 + w[1] * p1 + w[2] * p2 + w[3] * p3;
}

// The bicubic stencil reaches control indices -1..10 on each axis.
constexpr int STENCIL_LO = -1;
constexpr int STENCIL_SPAN = 12;
using StencilGrid = std::array<std::array<float, STENCIL_SPAN>, STENCIL_SPAN>;

// Height at control index (i, j), which may lie outside the grid: from the
// grid, from an adjacent strip, or mirrored back into the grid.
float edge_sample(const ControlGrid<float>& h, const AdjacentEdges& edges, int i, int j) {
  const bool i_in = i >= 0 && i <= 8;
  const bool j_in = j >= 0 && j <= 8;
  if (i_in && j_in) return h[i][j];
  if (j_in && i >= 9 && i <= 10 && edges.east) return (*edges.east)[i - 9][j];
  if (j_in && i >= -2 && i <= -1 && edges.west) return (*edges.west)[i + 2][j];
  if (i_in && j >= 9 && j <= 10 && edges.north) return (*edges.north)[i][j - 9];
  if (i_in && j >= -2 && j <= -1 && edges.south) return (*edges.south)[i][j + 2];
  return h[mirror_clamp(i)][mirror_clamp(j)];
}

StencilGrid build_stencil_grid(const ControlGrid<float>& h, const AdjacentEdges& edges) {
  StencilGrid g{};
  for (int i = 0; i < STENCIL_SPAN; ++i)
    for (int j = 0; j < STENCIL_SPAN; ++j)
      g[i][j] = edge_sample(h, edges, i + STENCIL_LO, j + STENCIL_LO);
  return g;
}

// Nearest control index of a grid coordinate: rounded half away from zero,
// negative to 0, capped at 8.
std::uint32_t nearest_control(float u) {
  const float r = std::round(u);
  if (!(r > 0.0f)) return 0;
  return r >= 8.0f ? 8u : static_cast<std::uint32_t>(r);
}

// Everything about one grid line (a column a or a row b) that does not
// depend on the other axis.
struct AxisSample {
  float coord;  // u or v, in control cells
  std::uint32_t cell;   // bilinear cell, 0..7
  float frac;           // position within the bilinear cell, 0..1
  std::int32_t cubic_cell;  // floor of the coordinate, unclamped
  std::array<float, 4> cubic_weights;
  std::uint32_t nearest;    // nearest control index, 0..8
};

AxisSample axis_sample(std::uint32_t index, float inv) {
  AxisSample s{};
  s.coord = static_cast<float>(index) * inv;
  const float clamped = std::clamp(s.coord, 0.0f, 8.0f);
  s.cell = static_cast<std::uint32_t>(std::clamp(std::floor(clamped), 0.0f, 7.0f));
  s.frac = clamped - static_cast<float>(s.cell);
  const float base = std::floor(s.coord);
  s.cubic_cell = static_cast<std::int32_t>(base);
  s.cubic_weights = catmull_rom_weights(s.coord - base);
  s.nearest = nearest_control(s.coord);
  return s;
}

}  // namespace

float terrain_noise_scale(std::uint32_t terrain_type) {
  return terrain_type < NOISE_SCALES.size() ? NOISE_SCALES[terrain_type] : 0.0f;
}

std::int32_t mirror_clamp(std::int32_t m) {
  if (m < 0) return m < -8 ? 8 : -m;
  if (m > 16) return 0;
  if (m >= 9) return 16 - m;
  return m;
}

float noise_displacement_m(std::uint64_t seed, float x, float y, float scale) {
  if (!(scale > 0.0f)) return 0.0f;
  const std::uint64_t seed_mix = seed * K1;
  return scale_noise(noise_value(noise_column(seed_mix, x), noise_row(y)), scale);
}

Result<SubdividedLandblock> subdivide_landblock(const ControlGrid<float>& heights,
                                                const AdjacentEdges& edges,
                                                std::uint32_t subdiv_factor,
                                                const ControlGrid<std::uint8_t>& terrain_types,
                                                const ControlGrid<std::uint8_t>& road_codes,
                                                std::uint32_t landblock_id, std::uint64_t seed) {
  if (subdiv_factor == 0) return std::unexpected(DatError::usage("subdiv_factor must be >= 1"));
  if (subdiv_factor > MAX_SUBDIV_FACTOR)
    return std::unexpected(DatError::usage("subdiv_factor must be <= 256"));

  const std::uint32_t f = subdiv_factor;
  const std::uint32_t g = 8 * f + 1;
  const std::size_t n = static_cast<std::size_t>(g) * g;
  const float spacing = LANDBLOCK_CELL_M / static_cast<float>(f);
  const float inv = 1.0f / static_cast<float>(f);
  const bool smooth = f != 1;

  const float origin_x = static_cast<float>((landblock_id >> 24) * LANDBLOCK_SIZE_M);
  const float origin_y = static_cast<float>(((landblock_id >> 16) & 0xFF) * LANDBLOCK_SIZE_M);
  // The landblock's position enters the noise through the world coordinates
  // only; putting it into the seed as well would give every landblock its own
  // noise field and tear the surface open along every seam.
  const std::uint64_t noise_seed = (landblock_id & 0xFFFFu) + seed * K1;
  const std::uint64_t seed_mix = noise_seed * K1;

  ControlGrid<float> control_scale{};
  for (std::size_t x = 0; x < 9; ++x)
    for (std::size_t y = 0; y < 9; ++y) control_scale[x][y] = terrain_noise_scale(terrain_types[x][y]);

  const StencilGrid stencil = build_stencil_grid(heights, edges);

  // Row-invariant data along y, computed once.
  std::vector<AxisSample> rows(g);
  std::vector<NoiseAxis> row_noise(g);
  for (std::uint32_t b = 0; b < g; ++b) {
    rows[b] = axis_sample(b, inv);
    row_noise[b] = noise_row(origin_y + static_cast<float>(b) * spacing);
  }

  SubdividedLandblock out;
  out.grid_size = g;
  out.vertex_count = static_cast<std::uint32_t>(n);
  out.positions.resize(3 * n);
  out.normals.resize(3 * n);
  out.terrain_types.resize(n);
  out.road_codes.resize(n);
  out.indices.resize(static_cast<std::size_t>(384) * f * f);
  std::vector<float> z(n);

  float minimum = std::numeric_limits<float>::infinity();
  float maximum = -std::numeric_limits<float>::infinity();

  for (std::uint32_t a = 0; a < g; ++a) {
    const AxisSample col = axis_sample(a, inv);
    const float px = static_cast<float>(a) * spacing;
    const NoiseAxis col_noise = noise_column(seed_mix, origin_x + px);
    const auto& h0 = heights[col.cell];
    const auto& h1 = heights[col.cell + 1];
    const auto& nearest_scale = control_scale[col.nearest];
    const auto& nearest_type = terrain_types[col.nearest];
    const auto& nearest_road = road_codes[col.nearest];

    // The x pass of the bicubic patch for this column, at every stencil row.
    std::array<float, STENCIL_SPAN> along_x{};
    if (smooth) {
      const int base = col.cubic_cell - 1 - STENCIL_LO;
      for (int j = 0; j < STENCIL_SPAN; ++j)
        along_x[j] = weighted(col.cubic_weights, stencil[base][j], stencil[base + 1][j],
                              stencil[base + 2][j], stencil[base + 3][j]);
    }

    const float fu = col.frac;
    const std::size_t row_start = static_cast<std::size_t>(a) * g;
    for (std::uint32_t b = 0; b < g; ++b) {
      const AxisSample& row = rows[b];
      const std::uint32_t cv = row.cell;
      const float fv = row.frac;
      const float collision = h0[cv] * (1.0f - fu) * (1.0f - fv) + h1[cv] * fu * (1.0f - fv) +
                              h0[cv + 1] * (1.0f - fu) * fv + h1[cv + 1] * fu * fv;

      float visual;
      if (smooth) {
        const int base = row.cubic_cell - 1 - STENCIL_LO;
        visual = weighted(row.cubic_weights, along_x[base], along_x[base + 1], along_x[base + 2],
                          along_x[base + 3]);
      } else {
        visual = heights[a][b];
      }
      const float offset = std::clamp(visual - collision, -COLLISION_CLAMP_M, COLLISION_CLAMP_M);

      const std::uint32_t rv = row.nearest;
      const float scale = nearest_scale[rv];
      const float noise =
          smooth && scale > 0.0f ? scale_noise(noise_value(col_noise, row_noise[b]), scale) : 0.0f;

      const float visual_part = collision + offset;
      const float noise_part =
          std::clamp(noise + offset, -COLLISION_CLAMP_M, COLLISION_CLAMP_M) - offset;
      const float height = visual_part + noise_part;

      const std::size_t k = row_start + b;
      z[k] = height;
      out.positions[3 * k] = px;
      out.positions[3 * k + 1] = static_cast<float>(b) * spacing;
      out.positions[3 * k + 2] = height;
      out.terrain_types[k] = nearest_type[rv];
      out.road_codes[k] = nearest_road[rv];
      minimum = std::min(minimum, height);
      maximum = std::max(maximum, height);
    }
  }

  // Normals from central differences, one-sided on the border lines.
  for (std::uint32_t a = 0; a < g; ++a) {
    const std::uint32_t a_lo = a == 0 ? 0 : a - 1;
    const std::uint32_t a_hi = a + 1 == g ? a : a + 1;
    const float dx = static_cast<float>(a_hi - a_lo) * spacing;
    const float* z_lo = &z[static_cast<std::size_t>(a_lo) * g];
    const float* z_mid = &z[static_cast<std::size_t>(a) * g];
    const float* z_hi = &z[static_cast<std::size_t>(a_hi) * g];
    float* normal = &out.normals[static_cast<std::size_t>(a) * g * 3];
    for (std::uint32_t b = 0; b < g; ++b) {
      const std::uint32_t b_lo = b == 0 ? 0 : b - 1;
      const std::uint32_t b_hi = b + 1 == g ? b : b + 1;
      const float dy = static_cast<float>(b_hi - b_lo) * spacing;
      const float nx = -(z_hi[b] - z_lo[b]) * dy;
      const float ny = -(z_mid[b_hi] - z_mid[b_lo]) * dx;
      const float nz = dx * dy;
      const float length = std::max(std::sqrt(nx * nx + ny * ny + nz * nz), 0.000001f);
      normal[3 * b] = nx / length;
      normal[3 * b + 1] = ny / length;
      normal[3 * b + 2] = nz / length;
    }
  }

  // Two triangles per sub-cell, sharing the diagonal (a, b)-(a+1, b+1).
  std::uint32_t* index = out.indices.data();
  for (std::uint32_t a = 0; a + 1 < g; ++a) {
    for (std::uint32_t b = 0; b + 1 < g; ++b) {
      const std::uint32_t w = a * g + b;
      const std::uint32_t t = w + g;
      *index++ = w + 1;
      *index++ = t + 1;
      *index++ = w;
      *index++ = t + 1;
      *index++ = t;
      *index++ = w;
    }
  }

  out.min_z = minimum;
  out.max_z = maximum;
  return out;
}

std::optional<std::uint32_t> neighbour_landblock_id(std::uint32_t id, std::array<int, 2> step) {
  const int x = static_cast<int>(id >> 24) + step[0];
  const int y = static_cast<int>((id >> 16) & 0xFF) + step[1];
  if (x < 0 || x > 0xFF || y < 0 || y > 0xFF) return std::nullopt;
  return (static_cast<std::uint32_t>(x) << 24) | (static_cast<std::uint32_t>(y) << 16) | 0xFFFFu;
}

Result<NeighbourLandblocks> NeighbourLandblocks::decode(
    const std::array<std::optional<std::span<const std::uint8_t>>, 4>& bytes, std::size_t* failed_side) {
  NeighbourLandblocks out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!bytes[i]) continue;
    auto landblock = CellLandblock::unpack(*bytes[i]);
    if (!landblock) {
      if (failed_side) *failed_side = i;
      return std::unexpected(std::move(landblock.error()));
    }
    out.sides[i] = std::move(*landblock);
  }
  return out;
}

LandblockNeighbours NeighbourLandblocks::view() const {
  const auto pointer = [](const std::optional<CellLandblock>& lb) { return lb ? &*lb : nullptr; };
  return {pointer(sides[0]), pointer(sides[1]), pointer(sides[2]), pointer(sides[3])};
}

TerrainSubdivInputs terrain_subdiv_inputs(const CellLandblock& landblock, float height_scale,
                                          const LandblockNeighbours& neighbours) {
  constexpr std::size_t side = CellLandblock::GRID_SIDE;
  const auto metres = [&](const CellLandblock& lb, std::size_t x, std::size_t y) {
    return static_cast<float>(lb.height[x * side + y]) * height_scale;
  };

  TerrainSubdivInputs in;
  in.landblock_id = landblock.id & 0xFFFF0000u;
  for (std::size_t x = 0; x < side; ++x) {
    for (std::size_t y = 0; y < side; ++y) {
      const std::uint16_t word = landblock.terrain[x * side + y];
      in.heights[x][y] = metres(landblock, x, y);
      in.terrain_types[x][y] = terrain_type(word);
      in.road_codes[x][y] = terrain_road(word);
    }
  }

  // Each strip holds the neighbour's two grid lines beyond the shared one:
  // x = 1, 2 of the east neighbour, x = 6, 7 of the west one, and likewise
  // y = 1, 2 and y = 6, 7 to the north and south.
  if (neighbours.east) {
    auto& strip = in.edges.east.emplace();
    for (std::size_t row = 0; row < 2; ++row)
      for (std::size_t y = 0; y < side; ++y) strip[row][y] = metres(*neighbours.east, 1 + row, y);
  }
  if (neighbours.west) {
    auto& strip = in.edges.west.emplace();
    for (std::size_t row = 0; row < 2; ++row)
      for (std::size_t y = 0; y < side; ++y) strip[row][y] = metres(*neighbours.west, 6 + row, y);
  }
  if (neighbours.north) {
    auto& strip = in.edges.north.emplace();
    for (std::size_t x = 0; x < side; ++x)
      for (std::size_t k = 0; k < 2; ++k) strip[x][k] = metres(*neighbours.north, x, 1 + k);
  }
  if (neighbours.south) {
    auto& strip = in.edges.south.emplace();
    for (std::size_t x = 0; x < side; ++x)
      for (std::size_t k = 0; k < 2; ++k) strip[x][k] = metres(*neighbours.south, x, 6 + k);
  }
  return in;
}

}  // namespace quorvane
