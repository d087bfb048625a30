// The world map of a retail-scale cell database (qv sample --scale retail):
// every landblock of the 255 x 255 grid at 8 px per landblock (2040 x 2040
// pixels) on one and on two threads, beside its baseline, reading and
// decoding the same landblocks on one thread. The runs are interleaved (the
// machine's load drifts) and the best of three is kept. Prints one JSON
// object.
//
//   quorvane_bench_map CELL.dat

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/landblock.hpp"
#include "quorvane/export/world_map.hpp"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "quorvane_bench_map: %s\n", message.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) die("usage: quorvane_bench_map CELL.dat");
  auto cell = DatDatabase::open(argv[1]);
  if (!cell) die(cell.error().to_string());
  const ExportSource source{*cell};

  std::uint64_t landblocks = 0;
  const auto read_and_decode = [&] {
    landblocks = 0;
    for (std::uint32_t x = WHOLE_WORLD.west; x <= WHOLE_WORLD.east; ++x) {
      for (std::uint32_t y = WHOLE_WORLD.south; y <= WHOLE_WORLD.north; ++y) {
        auto bytes = cell->get_file_by_key(ResourceKey{source.cell_ns, landblock_terrain_id(x, y)});
        if (bytes && CellLandblock::unpack(*bytes)) ++landblocks;
      }
    }
  };
  std::vector<std::uint8_t> first;
  const auto render = [&](unsigned threads) {
    auto image = render_map(source, WHOLE_WORLD, MapOptions{.px_per_landblock = 8, .threads = threads});
    if (!image) die(image.error().to_string());
    if (first.empty()) first = std::move(image->rgba);
    else if (image->rgba != first) die("the map differs between thread counts");
  };
  double baseline = 1e30, one = 1e30, two = 1e30;
  for (int run = 0; run < 3; ++run) {
    auto start = Clock::now();
    read_and_decode();
    baseline = std::min(baseline, seconds_since(start));
    start = Clock::now();
    render(1);
    one = std::min(one, seconds_since(start));
    start = Clock::now();
    render(2);
    two = std::min(two, seconds_since(start));
  }
  std::printf(
      "{\"landblocks\": %llu, \"pixels\": \"2040 x 2040\", \"read_decode_s\": %.3f, \"render_1_thread_s\": %.3f, "
      "\"render_2_threads_s\": %.3f, \"landblocks_per_s_1\": %.0f, \"landblocks_per_s_2\": %.0f, "
      "\"speedup_2_threads\": %.2f, \"render_over_read_decode\": %.2f}\n",
      static_cast<unsigned long long>(landblocks), baseline, one, two, static_cast<double>(landblocks) / one,
      static_cast<double>(landblocks) / two, one / two, one / baseline);
}
