// The export library's PNG encoder against libpng's own simplified writer
// encoding the same pixels in memory (scripts/bench.sh reports the ratio
// and the sizes). The pixels are every texture of a small world written by
// the test kit's retail-scale generator, decoded to RGBA: the mix of sizes
// (32 to 512 a side), formats and alpha that a bulk export encodes.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <png.h>

#include "quorvane/dat/dat_database.hpp"
#include "quorvane/dat/file_type/palette.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/export/png.hpp"
#include "quorvane/testing/retail_world.hpp"

namespace {

using namespace quorvane;

struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

/// Every texture of the world, in id order, and their pixel bytes in total.
const std::vector<Image>& world_textures() {
  static const auto images = [] {
    const char* tmp = std::getenv("TMPDIR");
    const auto dir = std::filesystem::path(tmp ? tmp : "/tmp") / "quorvane_bench_export_world";
    testing::RetailWorldCounts counts;
    counts.landblock_side = 1;
    counts.interior_cells = 0;
    counts.portal_resources = 3000;
    const auto files = testing::write_retail_world(dir, 7, counts);
    auto portal = DatDatabase::open(files.portal);
    if (!portal) throw std::runtime_error(portal.error().to_string());
    std::vector<std::uint32_t> ids;
    for (const auto& entry : portal->files) {
      if ((entry.id >> 24) == 0x06) ids.push_back(entry.id);
    }
    std::vector<Image> out;
    const auto fetch = [&](std::uint32_t id) -> std::expected<Palette, std::string> {
      auto bytes = portal->get_file(id);
      if (!bytes) return std::unexpected(bytes.error().to_string());
      auto palette = Palette::unpack(*bytes);
      if (!palette) return std::unexpected(palette.error().to_string());
      return *palette;
    };
    for (auto id : ids) {
      auto texture = Texture::unpack(*portal->get_file(id));
      if (!texture) continue;
      auto rgba = texture->to_rgba8(fetch);
      if (rgba) out.push_back({texture->width, texture->height, std::move(*rgba)});
    }
    std::filesystem::remove_all(dir);
    return out;
  }();
  return images;
}

/// Reports pixel bytes per second and the encoded bytes per pixel byte.
void finish(benchmark::State& state, std::uint64_t pixel_bytes, std::uint64_t encoded_bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixel_bytes));
  state.counters["textures"] = static_cast<double>(world_textures().size());
  state.counters["encoded_ratio"] = static_cast<double>(encoded_bytes) / static_cast<double>(pixel_bytes);
}

void BM_EncodePng(benchmark::State& state) {
  const auto& images = world_textures();
  const PngOptions options{.level = static_cast<int>(state.range(0))};
  std::uint64_t pixel_bytes = 0, encoded = 0;
  for (auto _ : state) {
    pixel_bytes = encoded = 0;
    for (const auto& image : images) {
      auto png = encode_png(image.width, image.height, PngChannels::Rgba, image.rgba, options);
      if (!png) state.SkipWithError("encode_png failed");
      pixel_bytes += image.rgba.size();
      encoded += png->size();
      benchmark::DoNotOptimize(png);
    }
  }
  finish(state, pixel_bytes, encoded);
}
// The default level first (the report holds it to the targets), then others for comparison.
BENCHMARK(BM_EncodePng)->Apply([](benchmark::internal::Benchmark* b) {
  b->Arg(PngOptions::DEFAULT_LEVEL)->Unit(benchmark::kMillisecond);
  for (int level : {1, 2, 6, 12}) {
    if (level != PngOptions::DEFAULT_LEVEL) b->Arg(level);
  }
});

void BM_EncodePng_Baseline_LibpngSimplified(benchmark::State& state) {
  const auto& images = world_textures();
  std::vector<std::uint8_t> out;
  std::uint64_t pixel_bytes = 0, encoded = 0;
  for (auto _ : state) {
    pixel_bytes = encoded = 0;
    for (const auto& image : images) {
      png_image png;
      std::memset(&png, 0, sizeof png);
      png.version = PNG_IMAGE_VERSION;
      png.width = image.width;
      png.height = image.height;
      png.format = PNG_FORMAT_RGBA;
      // Room for the worst case, so that the image is encoded once (sizing
      // it first with png_image_write_get_memory_size would encode it twice).
      png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
      out.resize(size);
      if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr)) {
        state.SkipWithError("png_image_write_to_memory failed");
      }
      pixel_bytes += image.rgba.size();
      encoded += size;
      benchmark::DoNotOptimize(out.data());
    }
  }
  finish(state, pixel_bytes, encoded);
}
BENCHMARK(BM_EncodePng_Baseline_LibpngSimplified)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
