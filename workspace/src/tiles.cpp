// The tile pyramid of the world map: DIR/{z}/{x}/{y}.png from zoom 0 down
// to the deepest zoom the scale asks for (world_map.hpp numbers the tiles),
// each tile drawn by one of the pool's threads and written through a
// temporary name.

#include <atomic>
#include <bit>
#include <mutex>

#include <fmt/format.h>

#include "quorvane/export/png.hpp"
#include "workspace_state.hpp"

namespace quorvane {

namespace {

struct Tile {
  std::uint32_t zoom = 0, x = 0, y = 0;
};

}  // namespace

Result<TilesSummary> Workspace::write_tiles(const std::filesystem::path& dir, std::uint32_t px,
                                            const PassControl& control) const {
  if (!std::has_single_bit(px) || px > (1u << MAX_TILE_ZOOM)) {
    return std::unexpected(
        DatError::usage(fmt::format("tiles take a power of two from 1 to {} pixels a landblock, not {}",
                                    1u << MAX_TILE_ZOOM, px)));
  }
  TilesSummary summary;
  summary.deepest_zoom = static_cast<std::uint32_t>(std::countr_zero(px));
  std::vector<Tile> tiles;
  for (std::uint32_t zoom = 0; zoom <= summary.deepest_zoom; ++zoom) {
    for (std::uint32_t x = 0; x < (1u << zoom); ++x) {
      const auto folder = dir / std::to_string(zoom) / std::to_string(x);
      std::error_code error;
      std::filesystem::create_directories(folder, error);
      if (error) {
        return std::unexpected(folder_error(folder, error));
      }
      for (std::uint32_t y = 0; y < (1u << zoom); ++y) tiles.push_back({zoom, x, y});
    }
  }
  ExportSource source{resolver()};
  std::atomic<std::uint64_t> done{0}, bytes{0};
  std::mutex lock;
  std::optional<DatError> failure;
  std::stop_source stop;
  std::stop_callback forward(control.cancel, [&] { stop.request_stop(); });
  // A tile's landblocks are few: each thread draws whole tiles in turn.
  const auto draw = [&](unsigned, std::size_t i) {
    const auto& tile = tiles[i];
    const auto path = dir / std::to_string(tile.zoom) / std::to_string(tile.x) / fmt::format("{}.png", tile.y);
    auto written = [&]() -> Result<std::uint64_t> {
      auto image = render_map_tile(source, tile.zoom, tile.x, tile.y);
      if (!image) return std::unexpected(image.error().in_context(file_error_text(path.string(), image.error().to_string())));
      if (!image->damaged.empty()) {
        std::lock_guard guard(lock);
        // A landblock is damaged in every tile that draws it: it is kept once.
        for (auto& entry : image->damaged.first) {
          if (std::ranges::none_of(summary.damaged.first, [&](const DamagedEntry& d) { return d.id == entry.id; }))
            summary.damaged.add(std::move(entry));
        }
      }
      auto png = encode_png(image->width, image->height, PngChannels::Rgba, image->rgba);
      if (!png) return std::unexpected(png.error().in_context(file_error_text(path.string(), png.error().to_string())));
      if (auto out = write_file_atomically(path, *png, state_->paths); !out) return std::unexpected(out.error());
      return png->size();
    }();
    if (!written) {
      std::lock_guard guard(lock);
      if (!failure) failure = std::move(written.error());
      stop.request_stop();
      return;
    }
    bytes.fetch_add(*written);
    const auto now = done.fetch_add(1) + 1;
    if (control.progress) {
      std::lock_guard guard(lock);
      control.progress(now, tiles.size());
    }
  };
  const bool complete = state_->pool.for_each(tiles.size(), draw, stop.get_token());
  if (failure) return std::unexpected(std::move(*failure));
  summary.cancelled = !complete;
  summary.tiles = done.load();
  summary.bytes = bytes.load();
  state_->name_files(summary.damaged, source.cell_ns);
  return summary;
}

}  // namespace quorvane
