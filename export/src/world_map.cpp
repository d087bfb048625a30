// The world map: each landblock's 9 x 9 vertex grid drawn as coloured,
// hill-shaded pixels (world_map.hpp describes the picture).

#include "quorvane/export/world_map.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "quorvane/dat/catalogue.hpp"
#include "quorvane/dat/landblock.hpp"
#include "quorvane/dat/terrain_subdiv.hpp"
#include "quorvane/parallel/worker_pool.hpp"

namespace quorvane {

namespace {

constexpr std::size_t SIDE = CellLandblock::GRID_SIDE;  // vertices along a side
constexpr std::uint32_t CELLS = 8;                      // cells along a side
constexpr float CELL_M = 24.0f;
/// From this scale on, pixels sample the triangles; below it they average cells.
constexpr std::uint32_t INTERPOLATED_PX = 8;
constexpr unsigned MAX_THREADS = 64;

using Rgb = std::array<float, 3>;

/// One decoded landblock, ready to draw.
struct Landblock {
  std::array<Rgb, CellLandblock::VERTEX_COUNT> colour{};  ///< type colour of each vertex, x-major
  std::array<float, CellLandblock::VERTEX_COUNT> road{};  ///< 1 where the vertex has a road code
  /// Shading factor of each cell's two triangles, cell (x, y) at x * 8 + y:
  /// [0] the triangle (x, y), (x+1, y), (x+1, y+1) below the diagonal,
  /// [1] the triangle (x, y), (x, y+1), (x+1, y+1) above it.
  std::array<std::array<float, 2>, CELLS * CELLS> shade{};
};

/// The shading factor of a plane rising dzdx metres per metre east and
/// dzdy per metre north.
float shade_of(float dzdx, float dzdy) {
  if (dzdx == 0.0f && dzdy == 0.0f) return 1.0f;  // level ground keeps its colour exactly
  const auto& l = MAP_LIGHT_DIRECTION;
  constexpr float over_lz = 1.0f / MAP_LIGHT_DIRECTION[2];
  const float lit = (-dzdx * l[0] - dzdy * l[1] + l[2]) / std::sqrt(dzdx * dzdx + dzdy * dzdy + 1.0f);
  return std::clamp(MAP_AMBIENT + (1.0f - MAP_AMBIENT) * lit * over_lz, MAP_AMBIENT, MAP_BRIGHTEST);
}

Landblock prepare(const CellLandblock& record, float height_scale) {
  // The same heights, types and roads that terrain subdivision starts from.
  const auto in = terrain_subdiv_inputs(record, height_scale);
  Landblock lb;
  std::array<bool, CellLandblock::VERTEX_COUNT> flat{};
  for (std::size_t x = 0; x < SIDE; ++x) {
    for (std::size_t y = 0; y < SIDE; ++y) {
      const auto k = x * SIDE + y;
      const auto type = in.terrain_types[x][y];
      const auto& srgb = TERRAIN_TYPE_COLOURS[type & 31];
      lb.colour[k] = {float(srgb[0]), float(srgb[1]), float(srgb[2])};
      lb.road[k] = in.road_codes[x][y] != 0 ? 1.0f : 0.0f;
      flat[k] = terrain_noise_scale(type) == 0.0f;
    }
  }
  const auto& h = in.heights;
  constexpr float per_m = 1.0f / CELL_M;
  for (std::size_t x = 0; x < CELLS; ++x) {
    for (std::size_t y = 0; y < CELLS; ++y) {
      const auto k00 = x * SIDE + y, k10 = k00 + SIDE, k01 = k00 + 1, k11 = k10 + 1;
      auto& shade = lb.shade[x * CELLS + y];
      shade[0] = flat[k00] && flat[k10] && flat[k11]
                     ? 1.0f
                     : shade_of((h[x + 1][y] - h[x][y]) * per_m, (h[x + 1][y + 1] - h[x + 1][y]) * per_m);
      shade[1] = flat[k00] && flat[k01] && flat[k11]
                     ? 1.0f
                     : shade_of((h[x + 1][y + 1] - h[x][y + 1]) * per_m, (h[x][y + 1] - h[x][y]) * per_m);
    }
  }
  return lb;
}

/// A sample position along one axis: its cell and the fraction across it.
struct AxisSample {
  std::uint32_t cell = 0;
  float fraction = 0.0f;
};

AxisSample axis_sample(float grid_units) {
  const auto cell = std::min(static_cast<std::uint32_t>(grid_units), CELLS - 1);
  return {cell, grid_units - static_cast<float>(cell)};
}

/// The shaded colour at (u, v), in 0..255 per channel (before rounding).
Rgb sample(const Landblock& lb, AxisSample u, AxisSample v) {
  const auto k00 = u.cell * SIDE + v.cell, k10 = k00 + SIDE, k01 = k00 + 1, k11 = k10 + 1;
  const float fu = u.fraction, fv = v.fraction;
  const auto& shade = lb.shade[u.cell * CELLS + v.cell];
  // Barycentric weights in the triangle holding the point.
  float w00 = 0, w10 = 0, w01 = 0, w11 = 0, factor = 0;
  if (fu > fv) {
    w00 = 1 - fu, w10 = fu - fv, w11 = fv, factor = shade[0];
  } else if (fu < fv) {
    w00 = 1 - fv, w01 = fv - fu, w11 = fu, factor = shade[1];
  } else {
    w00 = 1 - fu, w11 = fu, factor = 0.5f * (shade[0] + shade[1]);
  }
  const float road = w00 * lb.road[k00] + w10 * lb.road[k10] + w01 * lb.road[k01] + w11 * lb.road[k11];
  Rgb out{};
  for (std::size_t c = 0; c < 3; ++c) {
    const float type = w00 * lb.colour[k00][c] + w10 * lb.colour[k10][c] + w01 * lb.colour[k01][c] +
                       w11 * lb.colour[k11][c];
    out[c] = std::min(255.0f, (road >= 0.5f ? float(ROAD_COLOUR[c]) : type) * factor);
  }
  return out;
}

/// Channels lie in 0..255, so adding one half and truncating rounds them.
void put(std::uint8_t* pixel, const Rgb& rgb) {
  for (std::size_t c = 0; c < 3; ++c) pixel[c] = static_cast<std::uint8_t>(rgb[c] + 0.5f);
  pixel[3] = 255;
}

/// Where a landblock goes in the picture: its top-left pixel and the row length.
struct Placement {
  std::uint8_t* origin = nullptr;
  std::size_t stride = 0;  ///< bytes per picture row
  std::uint32_t px = 0;
};

void draw(const Landblock& lb, const Placement& at) {
  const float step = static_cast<float>(CELLS) / static_cast<float>(at.px);
  if (at.px >= INTERPOLATED_PX) {
    for (std::uint32_t row = 0; row < at.px; ++row) {
      // Rows run north to south: row 0 is the landblock's northern edge.
      const auto v = axis_sample(static_cast<float>(CELLS) - (static_cast<float>(row) + 0.5f) * step);
      auto* line = at.origin + row * at.stride;
      for (std::uint32_t col = 0; col < at.px; ++col) {
        put(line + col * 4, sample(lb, axis_sample((static_cast<float>(col) + 0.5f) * step), v));
      }
    }
    return;
  }
  // Each cell, drawn as at 8 px (sampled at its centre), goes to the pixel
  // its centre falls in.
  std::array<Rgb, INTERPOLATED_PX * INTERPOLATED_PX> sum{};
  std::array<std::uint32_t, INTERPOLATED_PX * INTERPOLATED_PX> cells{};
  for (std::uint32_t cx = 0; cx < CELLS; ++cx) {
    for (std::uint32_t top = 0; top < CELLS; ++top) {
      const auto rgb = sample(lb, {cx, 0.5f}, {CELLS - 1 - top, 0.5f});
      const auto col = (2 * cx + 1) * at.px / (2 * CELLS), row = (2 * top + 1) * at.px / (2 * CELLS);
      auto& s = sum[row * at.px + col];
      for (std::size_t c = 0; c < 3; ++c) s[c] += rgb[c];
      ++cells[row * at.px + col];
    }
  }
  for (std::uint32_t row = 0; row < at.px; ++row) {
    for (std::uint32_t col = 0; col < at.px; ++col) {
      const auto n = static_cast<float>(cells[row * at.px + col]);
      const auto& s = sum[row * at.px + col];
      put(at.origin + row * at.stride + col * 4, {s[0] / n, s[1] / n, s[2] / n});
    }
  }
}

void fill(const Placement& at, const std::array<std::uint8_t, 4>& rgba) {
  for (std::uint32_t row = 0; row < at.px; ++row) {
    auto* line = at.origin + row * at.stride;
    for (std::uint32_t col = 0; col < at.px; ++col) std::copy(rgba.begin(), rgba.end(), line + col * 4);
  }
}

}  // namespace

Result<MapImage> render_map(const ExportSource& source, const LandblockArea& area, const MapOptions& options) {
  const auto px = options.px_per_landblock;
  if (px < 1 || px > MAX_PX_PER_LANDBLOCK) {
    return std::unexpected(DatError::usage(
        fmt::format("pixels per landblock must be 1 to {}, not {}", MAX_PX_PER_LANDBLOCK, px)));
  }
  if (options.threads < 1 || options.threads > MAX_THREADS) {
    return std::unexpected(DatError::usage(fmt::format("threads must be 1 to {}, not {}", MAX_THREADS, options.threads)));
  }
  if (!std::isfinite(options.height_scale)) {
    return std::unexpected(DatError::usage("the height scale must be a finite number"));
  }
  MapImage image{area.width() * px, area.height() * px, {}};
  if (std::uint64_t{image.width} * image.height > MAX_MAP_PIXELS) {
    return std::unexpected(DatError::usage(fmt::format(
        "a map of {} x {} pixels is larger than {} pixels: choose a smaller area or scale, or tiles",
        image.width, image.height, MAX_MAP_PIXELS)));
  }
  image.rgba.assign(std::size_t{image.width} * image.height * 4, 0);  // absent landblocks stay transparent

  const auto total = area.count();
  std::atomic<std::uint32_t> next{0}, done{0}, present{0};
  std::mutex mutex;  // guards the three below
  struct Damaged {
    std::uint32_t first;  ///< the landblock's place, north row first
    std::uint32_t id;
    DatError error;
  };
  std::vector<Damaged> warnings;
  std::uint64_t reported = 0;
  std::exception_ptr failure;

  // Landblocks are numbered north row first, west to east, as they lie in the picture.
  const auto draw_landblock = [&](std::uint32_t index) {
    const auto row = index / area.width(), col = index % area.width();
    const auto id = landblock_terrain_id(area.west + col, area.north - row);
    const Placement at{image.rgba.data() + (std::size_t{row} * px * image.width + std::size_t{col} * px) * 4,
                       std::size_t{image.width} * 4, px};
    auto bytes = source.resources.get_file_by_key(ResourceKey{source.cell_ns, id});
    if (!bytes && bytes.error().kind() == DatError::Kind::NotFound) return;
    present.fetch_add(1);
    std::optional<DatError> damage;
    if (!bytes) {
      damage = std::move(bytes.error());
    } else if (auto record = CellLandblock::unpack(*bytes)) {
      draw(prepare(*record, options.height_scale), at);
    } else {
      damage = std::move(record.error());
    }
    if (damage) {
      fill(at, MAP_ERROR_COLOUR);
      std::lock_guard lock(mutex);
      warnings.push_back({index, id, std::move(*damage)});
    }
  };
  // A thread takes a whole row of landblocks at a time: it then writes
  // picture rows of its own, and no two threads share a cache line.
  const auto rows = area.height(), width = area.width();
  const auto work = [&] {
    try {
      for (auto row = next.fetch_add(1); row < rows; row = next.fetch_add(1)) {
        for (std::uint32_t col = 0; col < width; ++col) draw_landblock(row * width + col);
        const auto before = done.fetch_add(width), finished = before + width;
        if (options.progress && (finished / 256 != before / 256 || finished == total)) {
          std::lock_guard lock(mutex);
          if (finished > reported) options.progress(reported = finished, total);
        }
      }
    } catch (...) {  // out of memory: stop every thread and report it on the caller's
      std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      next.store(rows);
    }
  };
  WorkerPool(options.threads).for_each(options.threads, [&](unsigned, std::size_t) { work(); });
  if (failure) std::rethrow_exception(failure);

  image.landblocks = present.load();
  std::ranges::sort(warnings, {}, [](const auto& w) { return w.first; });
  for (auto& [index, id, error] : warnings) {
    if (source.warn) source.warn(fmt::format("landblock 0x{:08X}: {}", id, error.to_string()));
    image.damaged.add({{}, std::string(source.cell_ns), id, std::move(error)});
  }
  return image;
}

Result<LandblockArea> map_tile_area(std::uint32_t zoom, std::uint32_t x, std::uint32_t y) {
  if (zoom > MAX_TILE_ZOOM) {
    return std::unexpected(DatError::usage(fmt::format("zoom must be 0 to {}, not {}", MAX_TILE_ZOOM, zoom)));
  }
  const std::uint32_t tiles = 1u << zoom;
  if (x >= tiles || y >= tiles) {
    return std::unexpected(DatError::usage(
        fmt::format("tile {}/{}/{} is outside zoom {} (0 to {} on each axis)", zoom, x, y, zoom, tiles - 1)));
  }
  const std::uint32_t side = 256 >> zoom;  // landblocks along a tile's side
  const auto north = 255 - y * side;
  return LandblockArea{.west = static_cast<std::uint8_t>(x * side),
                       .south = static_cast<std::uint8_t>(north - (side - 1)),
                       .east = static_cast<std::uint8_t>(x * side + side - 1),
                       .north = static_cast<std::uint8_t>(north)};
}

Result<MapImage> render_map_tile(const ExportSource& source, std::uint32_t zoom, std::uint32_t x, std::uint32_t y,
                                 MapOptions options) {
  auto area = map_tile_area(zoom, x, y);
  if (!area) return std::unexpected(std::move(area.error()));
  options.px_per_landblock = 1u << zoom;
  return render_map(source, *area, options);
}

Result<std::map<std::uint16_t, std::size_t>> interior_cells_per_landblock(const Catalogue& stack) {
  std::map<std::uint16_t, std::size_t> cells;
  auto listed = stack.for_each_entry([&](const ListedEntry& entry) {
    if (entry.kind == DatFileType::EnvCell) ++cells[static_cast<std::uint16_t>(entry.file_id >> 16)];
  });
  if (!listed) return std::unexpected(std::move(listed.error()));
  return cells;
}

}  // namespace quorvane
