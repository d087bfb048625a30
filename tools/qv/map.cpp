// qv map: the landblock grid as a picture (quorvane/export/world_map.hpp
// says how it is drawn).
//   qv map FILE [--area XXYY:XXYY] [--px N] -o world.png   one PNG
//   qv map FILE --tiles DIR [--px N]                        DIR/{z}/{x}/{y}.png, zoom 0 down to N px a landblock

#include <atomic>
#include <bit>
#include <filesystem>
#include <mutex>
#include <thread>

#include "output.hpp"
#include "progress.hpp"
#include "qv.hpp"
#include "sources.hpp"
#include "quorvane/export/png.hpp"
#include "quorvane/export/world_map.hpp"

namespace qv {

using namespace quorvane;

namespace {

struct MapCommand {
  std::string file;
  std::vector<std::string> sources;
  std::optional<std::string> out;
  std::optional<std::string> tiles;
  LandblockArea area = WHOLE_WORLD;
  std::uint32_t px = 8;
  unsigned threads = 2;
};

/// A warning line on stderr, whole, whichever thread prints it.
void print_warning(const std::string& file, const std::string& text) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "qv: warning: %s: %s\n", file.c_str(), one_line(text).c_str());
}

std::vector<std::uint8_t> png_of(const MapImage& image, const std::string& label) {
  auto png = encode_png(image.width, image.height, PngChannels::Rgba, image.rgba);
  if (!png) fail(fmt::format("{}: {}", label, png.error().to_string()));
  return std::move(*png);
}

void write_picture(const MapCommand& options) {
  const auto stack = open_stack(options.file, options.sources);
  ExportSource source{*stack.resolver};
  source.warn = [&](const std::string& text) { print_warning(options.file, text); };
  Progress progress("map", options.area.count());
  const MapOptions map{.px_per_landblock = options.px,
                       .threads = options.threads,
                       .progress = [&](std::uint64_t done, std::uint64_t) { progress.update(done, 0, 0); }};
  auto image = render_map(source, options.area, map);
  progress.finish();
  if (!image) fail(fmt::format("{}: {}", options.file, image.error().to_string()));
  if (image->landblocks == 0) {
    print_warning(options.file, fmt::format("the sources hold no landblock of the area {}: the map is empty",
                                            to_string(options.area)));
  }
  auto output = OutputFile::open(*options.out, stack.paths());
  output.write(png_of(*image, *options.out));
  output.commit();
}

struct Tile {
  std::uint32_t zoom = 0, x = 0, y = 0;
};

void write_tiles(const MapCommand& options) {
  const auto deepest = static_cast<std::uint32_t>(std::countr_zero(options.px));
  const auto stack = open_stack(options.file, options.sources);
  ExportSource source{*stack.resolver};
  source.warn = [&](const std::string& text) { print_warning(options.file, text); };
  const std::filesystem::path root(*options.tiles);
  std::vector<Tile> tiles;
  for (std::uint32_t zoom = 0; zoom <= deepest; ++zoom) {
    for (std::uint32_t x = 0; x < (1u << zoom); ++x) {
      const auto folder = root / std::to_string(zoom) / std::to_string(x);
      std::error_code error;
      std::filesystem::create_directories(folder, error);
      if (error) fail(fmt::format("{}: cannot create the folder: {}", folder.string(), error.message()));
      for (std::uint32_t y = 0; y < (1u << zoom); ++y) tiles.push_back({zoom, x, y});
    }
  }
  // Each thread draws whole tiles in turn; a tile's landblocks are few.
  const auto inputs = stack.paths();
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> done{0}, bytes{0};
  std::mutex mutex;
  std::optional<std::string> failure;
  std::atomic<unsigned> running{options.threads};
  const auto work = [&] {
    for (auto i = next.fetch_add(1); i < tiles.size(); i = next.fetch_add(1)) {
      const auto& tile = tiles[i];
      const auto path = (root / std::to_string(tile.zoom) / std::to_string(tile.x) / fmt::format("{}.png", tile.y)).string();
      try {
        auto image = render_map_tile(source, tile.zoom, tile.x, tile.y);
        if (!image) fail(fmt::format("{}: {}", path, image.error().to_string()));
        const auto png = png_of(*image, path);
        auto output = OutputFile::open(path, inputs);
        output.write(png);
        output.commit();
        bytes.fetch_add(png.size());
        done.fetch_add(1);
      } catch (const ToolError& e) {
        std::lock_guard lock(mutex);
        if (!failure) failure = e.what();
        next.store(tiles.size());
      }
    }
    running.fetch_sub(1);
  };
  {
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < options.threads; ++t) workers.emplace_back(work);
    Progress progress("tiles", tiles.size());
    while (running.load() > 0) {
      progress.update(done.load(), 0, bytes.load());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    workers.clear();  // joins
    progress.finish();
  }
  if (failure) fail(*failure);
  qv::print("{}: {} tiles, zoom 0 to {} ({}), {}\n", *options.tiles, tiles.size(), deepest,
            fmt::format("{} px a landblock at zoom {}", options.px, deepest), human_bytes(bytes.load()));
  flush_stdout();
}

}  // namespace

void register_map_command(CLI::App& app) {
  auto options = std::make_shared<MapCommand>();
  auto* map = app.add_subcommand("map", "Draw the landblock grid as a PNG picture or a tile pyramid");
  map->footer(
      "Each landblock is --px pixels on a side, north up, coloured by terrain type (the terrain\n"
      "glTF export's colours) with roads drawn over, and shaded by its slopes lit from the\n"
      "north-west. Landblocks the sources do not hold are transparent; a damaged one is drawn\n"
      "magenta with a warning, and the map goes on.\n"
      "--tiles DIR writes 256 x 256 tiles DIR/{z}/{x}/{y}.png for slippy-map viewers: zoom 0 is\n"
      "the whole grid of 256 x 256 landblock places, each level doubles the scale, down to\n"
      "--px pixels a landblock (a power of two up to 128). Files are written under temporary\n"
      "names and renamed when complete.");
  map->add_option("FILE", options->file, "the cell database (or an archive holding eor/cell)")->required();
  map->add_option("--source", options->sources, "further files stacked below FILE");
  auto* out = map->add_option("-o,--output", options->out, "the PNG to write");
  auto* tiles = map->add_option("--tiles", options->tiles, "write a tile pyramid into this folder instead");
  out->excludes(tiles);
  auto* area = map->add_option_function<std::string>(
      "--area",
      [options](const std::string& text) { options->area = *parse_landblock_area(text); },
      "the corner landblocks XXYY:XXYY, both included (default 0000:FEFE, the whole grid)");
  area->check(checked_by(
      [](const std::string& text) {
        if (auto parsed = parse_landblock_area(text); !parsed) fail(parsed.error().to_string());
      },
      "XXYY:XXYY"));
  area->excludes(tiles);
  map->add_option("--px", options->px, "pixels per landblock, 1 to 192 (default 8; 8 is 24 m a pixel)")
      ->check(CLI::Range(1u, MAX_PX_PER_LANDBLOCK));
  map->add_option("--threads", options->threads, "drawing threads (default 2)")->check(CLI::Range(1u, 64u));
  map->callback([options] {
    if (options->out.has_value() == options->tiles.has_value()) {
      throw CLI::ValidationError("-o", "give either -o FILE.png or --tiles DIR");
    }
    if (options->tiles) {
      if (!std::has_single_bit(options->px) || options->px > (1u << MAX_TILE_ZOOM)) {
        throw CLI::ValidationError("--px", "with --tiles, a power of two from 1 to 128");
      }
      write_tiles(*options);
    } else {
      write_picture(*options);
    }
  });
}

}  // namespace qv
