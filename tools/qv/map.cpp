// qv map: the landblock grid as a picture (quorvane/export/world_map.hpp
// says how it is drawn).
//   qv map FILE [--area XXYY:XXYY] [--px N] -o world.png   one PNG
//   qv map FILE --tiles DIR [--px N]                        DIR/{z}/{x}/{y}.png, zoom 0 down to N px a landblock

#include <bit>
#include <filesystem>
#include <optional>

#include "output.hpp"
#include "progress.hpp"
#include "qv.hpp"
#include "sources.hpp"
#include "quorvane/export/png.hpp"
#include "quorvane/export/world_map.hpp"

namespace qv {

using namespace quorvane;

namespace {

// The options of one map run, filled in by the command line parser and read by write_picture or
// write_tiles.
struct MapCommand {
  std::string file;
  std::vector<std::string> sources;
  std::optional<std::string> out;
  std::optional<std::string> tiles;
  // The default is the whole grid; --area replaces it.
  LandblockArea area = WHOLE_WORLD;
  std::uint32_t px = 8;
  // 0 unless --threads gives 1 to 64; it is passed to open_stack.
  unsigned threads = 0;
};

/// A warning line on stderr.
void print_warning(const std::string& file, const std::string& text) {
  std::fprintf(stderr, "qv: warning: %s: %s\n", file.c_str(), one_line(text).c_str());
}

// An Other error is shown by its text alone; any other kind through to_string.
[[noreturn]] void fail_with(const DatError& error) {
  fail(error.kind() == DatError::Kind::Other ? error.text() : error.to_string());
}

void write_picture(const MapCommand& options) {
  const auto stack = open_stack(options.file, options.sources, options.threads);
  // The total is the landblock count of the area, known before drawing starts.
  Progress progress("map", options.area.count());
  PassControl control;
  // Only the done count is passed on; the total went to Progress when it was made.
  control.progress = [&](std::uint64_t done, std::uint64_t) { progress.update(done, 0, 0); };
  auto image = stack.workspace->map(options.area, MapOptions{.px_per_landblock = options.px}, control);
  progress.finish();
  if (!image) fail(fmt::format("{}: {}", options.file, image.error().to_string()));
  // A map of zero landblocks is still written, fully transparent, with a warning.
  if (image->landblocks == 0) {
    print_warning(options.file, fmt::format("the sources hold no landblock of the area {}: the map is empty",
                                            to_string(options.area)));
  }
  auto png = encode_png(image->width, image->height, PngChannels::Rgba, image->rgba);
  if (!png) fail(fmt::format("{}: {}", *options.out, png.error().to_string()));
  // The output is opened only after encoding succeeded, and is committed after its bytes are
  // written.
  auto output = OutputFile::open(*options.out, stack.paths());
  output.write(*png);
  output.commit();
  // Damaged landblocks are drawn in magenta; the picture is written, and qv says which.
  if (print_damage(image->damaged, "landblocks")) {
    // The picture is already committed; only the exit status reports the damage.
    fail(fmt::format("{}: {} damaged landblocks drawn in magenta", options.file, image->damaged.count));
  }
}

void write_tiles(const MapCommand& options) {
  const auto stack = open_stack(options.file, options.sources, options.threads);
  // Optional because the tile count is known only when the first progress call brings it.
  std::optional<Progress> progress;
  PassControl control;
  control.progress = [&](std::uint64_t now, std::uint64_t all) {
    // The first progress call creates the bar with the total it reports.
    if (!progress) progress.emplace("tiles", all);
    progress->update(now, 0, 0);
  };
  auto summary = stack.workspace->write_tiles(*options.tiles, options.px, control);
  if (progress) progress->finish();
  if (!summary) fail_with(summary.error());
  qv::print("{}: {} tiles, zoom 0 to {} ({}), {}\n", *options.tiles, summary->tiles, summary->deepest_zoom,
            fmt::format("{} px a landblock at zoom {}", options.px, summary->deepest_zoom), human_bytes(summary->bytes));
  // Flushed so the summary comes out before any damage lines on stderr.
  flush_stdout();
  if (print_damage(summary->damaged, "landblocks")) {
    fail(fmt::format("{}: {} damaged landblocks drawn in magenta", options.file, summary->damaged.count));
  }
}

}  // namespace

void register_map_command(CLI::App& app) {
  // Shared so the option bindings and the callback all refer to one MapCommand that outlives this
  // function.
  auto options = std::make_shared<MapCommand>();
  auto* map = app.add_subcommand("map", "Draw the landblock grid as a PNG picture or a tile pyramid");
  map->footer(
      "Each landblock is --px pixels on a side, north up, coloured by terrain type (the terrain\n"
      "glTF export's colours) with roads drawn over, and shaded by its slopes lit from the\n"
      "north-west. Landblocks the sources do not hold are transparent; a damaged one is drawn\n"
      "magenta and the map goes on: each is named on stderr, and the exit status is 1.\n"
      "--tiles DIR writes 256 x 256 tiles DIR/{z}/{x}/{y}.png for slippy-map viewers: zoom 0 is\n"
      "the whole grid of 256 x 256 landblock places, each level doubles the scale, down to\n"
      "--px pixels a landblock (a power of two up to 128). Files are written under temporary\n"
      "names and renamed when complete.");
  map->add_option("FILE", options->file, "the cell database (or an archive holding eor/cell)")->required();
  map->add_option("--source", options->sources, "further files stacked below FILE");
  auto* out = map->add_option("-o,--output", options->out, "the PNG to write");
  auto* tiles = map->add_option("--tiles", options->tiles, "write a tile pyramid into this folder instead");
  // A run writes either one picture or a tile pyramid, never both.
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
  // --area applies only to a single picture; the tile pyramid always covers the whole grid.
  area->excludes(tiles);
  map->add_option("--px", options->px, "pixels per landblock, 1 to 192 (default 8; 8 is 24 m a pixel)")
      ->check(CLI::Range(1u, MAX_PX_PER_LANDBLOCK));
  map->add_option("--threads", options->threads, "drawing threads (default: every core)")
      ->check(CLI::Range(1u, 64u));
  map->callback([options] {
    // Both -o and --tiles, or neither, is rejected here, since the excludes only forbid giving
    // both.
    if (options->out.has_value() == options->tiles.has_value()) {
      throw CLI::ValidationError("-o", "give either -o FILE.png or --tiles DIR");
    }
    if (options->tiles) {
      // With --tiles, px must be a power of two no larger than 1 << MAX_TILE_ZOOM: 64 passes, and
      // 24 fails as it is not a single bit.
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
