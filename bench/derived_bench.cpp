// Derived assets: terrain subdivision per output vertex, and the luminance
// maps and colour statistics beside memcpy of their input.

#include <benchmark/benchmark.h>

#include <random>

#include "fixtures.hpp"
#include "quorvane/dat/normal_gen.hpp"
#include "quorvane/dat/surface_classify.hpp"
#include "quorvane/dat/terrain_subdiv.hpp"
#include "quorvane/testing/world.hpp"

namespace quorvane::bench {
namespace {

// Side of the shared image from rgba_image(), which is also 1024 a side; the luminance and stats
// calls below take this buffer with SIDE as width and height, so PIXELS (1,048,576) is what each
// iteration covers.
constexpr std::uint32_t SIDE = 1024;
constexpr std::int64_t PIXELS = std::int64_t{SIDE} * SIDE;
/// Landblocks in the whole world.
constexpr double WORLD_LANDBLOCKS = 255.0 * 255.0;

void BM_Subdivide(benchmark::State& state) {
  const auto factor = static_cast<std::uint32_t>(state.range(0));
  // Fixed seed, so every run subdivides the same five landblocks.
  std::mt19937 rng(9);
  // A landblock with all four neighbours loaded, as inside the world.
  const CellLandblock centre = testing::random_cell_landblock(rng);
  const CellLandblock east = testing::random_cell_landblock(rng), west = testing::random_cell_landblock(rng),
                      north = testing::random_cell_landblock(rng), south = testing::random_cell_landblock(rng);
  // The centre and its four neighbours are built before the timed loop, so only
  // subdivide_landblock is timed.
  const auto inputs = terrain_subdiv_inputs(centre, 2.0f, {&east, &west, &north, &south});
  std::uint32_t vertices = 0;
  for (auto _ : state) {
    auto mesh = subdivide_landblock(inputs, factor, 0x5EED);
    if (!mesh) return state.SkipWithError(mesh.error().to_string().c_str());
    // The count from the last iteration is used for all iterations in the items and per-vertex
    // figures below.
    vertices = mesh->vertex_count;
    benchmark::DoNotOptimize(mesh->positions.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * vertices);
  // kIsRate divides iterations × vertices × 1e-9 by elapsed seconds, which gives vertices per
  // nanosecond; kInvert turns that into nanoseconds per vertex. For example, 1000 iterations of
  // 100,000 vertices in 2 s give 0.1 / 2 = 0.05, inverted to 20 ns.
  state.counters["ns_per_vertex"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * vertices * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Seconds that all 65,025 landblocks would take at the measured rate. For example, 1000
  // iterations in 2 s give 1000 / 65025 / 2 ≈ 0.0077, inverted to about 130 s.
  state.counters["world_s"] = benchmark::Counter(static_cast<double>(state.iterations()) / WORLD_LANDBLOCKS,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The argument becomes `factor`.
BENCHMARK(BM_Subdivide)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_NormalFromLuminance(benchmark::State& state) {
  for (auto _ : state) {
    auto out = normal_from_luminance(rgba_image(), SIDE, SIDE, 2.0f);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * PIXELS);
}
BENCHMARK(BM_NormalFromLuminance)->Unit(benchmark::kMillisecond);

void BM_HeightFromLuminance(benchmark::State& state) {
  for (auto _ : state) {
    auto out = height_from_luminance(rgba_image(), SIDE, SIDE, 2.0f);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * PIXELS);
}
BENCHMARK(BM_HeightFromLuminance)->Unit(benchmark::kMillisecond);

void BM_ComputeStats(benchmark::State& state) {
  for (auto _ : state) {
    auto stats = compute_stats(rgba_image(), SIDE, SIDE);
    benchmark::DoNotOptimize(stats);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * PIXELS);
}
BENCHMARK(BM_ComputeStats)->Unit(benchmark::kMillisecond);

/// An owned copy of the input image.
void BM_Luminance_Baseline_Memcpy(benchmark::State& state) {
  const auto& image = rgba_image();
  for (auto _ : state) {
    // Only allocates and copies the same 4 MiB image, to set against the per-pixel cost of the
    // luminance maps and stats.
    std::vector<std::uint8_t> out(image.begin(), image.end());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * PIXELS);
}
BENCHMARK(BM_Luminance_Baseline_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane::bench
