// The export library's PNG encoder against libpng's own simplified writer
// encoding the same pixels in memory (scripts/bench.sh reports the ratio).

#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <png.h>

#include "quorvane/export/png.hpp"

namespace {

constexpr std::uint32_t SIDE = 256;

/// A texture-like RGBA image: smooth gradients with a little noise, opaque.
const std::vector<std::uint8_t>& pixels() {
  static const auto image = [] {
    std::mt19937 rng(5);
    std::vector<std::uint8_t> out;
    out.reserve(SIDE * SIDE * 4);
    for (std::uint32_t y = 0; y < SIDE; ++y) {
      for (std::uint32_t x = 0; x < SIDE; ++x) {
        out.push_back(static_cast<std::uint8_t>(x + (rng() & 7)));
        out.push_back(static_cast<std::uint8_t>(y + (rng() & 7)));
        out.push_back(static_cast<std::uint8_t>((x ^ y) + (rng() & 3)));
        out.push_back(255);
      }
    }
    return out;
  }();
  return image;
}

void BM_EncodePng(benchmark::State& state) {
  const auto& rgba = pixels();
  for (auto _ : state) {
    auto png = quorvane::encode_png(SIDE, SIDE, quorvane::PngChannels::Rgba, rgba);
    if (!png) state.SkipWithError("encode_png failed");
    benchmark::DoNotOptimize(png);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(rgba.size()));
}
BENCHMARK(BM_EncodePng);

void BM_EncodePng_Baseline_LibpngSimplified(benchmark::State& state) {
  const auto& rgba = pixels();
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = SIDE;
    image.height = SIDE;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr)) state.SkipWithError("sizing failed");
    out.resize(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
      state.SkipWithError("png_image_write_to_memory failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(rgba.size()));
}
BENCHMARK(BM_EncodePng_Baseline_LibpngSimplified);

}  // namespace

BENCHMARK_MAIN();
