// DXT1 and DXT5 encoding on a world's textures: this library's block fit
// beside libsquish's range fit and cluster fit on the same pixels, each
// timed on one thread in CPU time (best of three runs; a loaded machine's
// wall clock would count other processes' turns) and scored by the RMSE of what
// this library's decoder makes of its blocks (R, G, B per channel; alpha
// apart for DXT5). Uniform colour weights for libsquish, as ours uses.
//
//   quorvane_bench_dxt PORTAL.dat [MEGAPIXELS]    (run with OMP_NUM_THREADS=1)
//
// Prints one JSON object: per format and encoder, "mpx_per_s", "rmse" and "alpha_rmse".

#include <squish.h>

#include <ctime>
#include <cmath>
#include <cstdio>
#include <functional>

#include <fmt/format.h>

#include "quorvane/dat/catalogue.hpp"
#include "quorvane/dat/file_type/dxt.hpp"
#include "quorvane/dat/file_type/texture.hpp"

using namespace quorvane;

namespace {

struct Image {
  std::uint32_t width, height;
  std::vector<std::uint8_t> rgba;
};

using Encoder = std::function<std::vector<std::uint8_t>(const Image&)>;

std::vector<std::uint8_t> squish_encode(const Image& image, int flags) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(squish::GetStorageRequirements(
      static_cast<int>(image.width), static_cast<int>(image.height), flags)));
  squish::CompressImage(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height), out.data(),
                        flags);  // no metric: uniform weights
  return out;
}

double thread_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Score {
  double mpx_per_s = 0, rmse = 0, alpha_rmse = 0;
};

Score run(const std::vector<Image>& images, bool dxt5, const Encoder& encode) {
  double pixels = 0;
  for (const auto& image : images) pixels += double(image.width) * image.height;
  double best = 1e30;
  std::vector<std::vector<std::uint8_t>> blocks(images.size());
  for (int round = 0; round < 3; ++round) {
    const double start = thread_seconds();
    for (std::size_t i = 0; i < images.size(); ++i) blocks[i] = encode(images[i]);
    best = std::min(best, thread_seconds() - start);
  }
  double colour = 0, alpha = 0;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto& image = images[i];
    const auto back = dxt5 ? *decompress_dxt5(blocks[i], image.width, image.height)
                           : *decompress_dxt1(blocks[i], image.width, image.height);
    for (std::size_t p = 0; p < back.size(); p += 4) {
      for (int c = 0; c < 3; ++c) colour += std::pow(double(back[p + c]) - image.rgba[p + c], 2);
      alpha += std::pow(double(back[p + 3]) - image.rgba[p + 3], 2);
    }
  }
  return {pixels / best / 1e6, std::sqrt(colour / (pixels * 3)), std::sqrt(alpha / pixels)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quorvane_bench_dxt PORTAL.dat [MEGAPIXELS]\n");
    return 2;
  }
  const double budget = argc > 2 ? std::atof(argv[2]) * 1e6 : 4e6;
  auto db = open_database(argv[1]);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().to_string().c_str());
    return 1;
  }
  // Every texture in id order, converted, until the pixel budget is spent;
  // opaque copies for DXT1 (whose encoders make alpha below 128 transparent).
  std::vector<Image> images, opaque;
  double pixels = 0;
  auto fetch = [&](std::uint32_t id) -> std::expected<Palette, std::string> {
    auto bytes = db->get_file(id);
    if (!bytes) return std::unexpected(bytes.error().to_string());
    auto palette = Palette::unpack(*bytes);
    if (!palette) return std::unexpected(palette.error().to_string());
    return *palette;
  };
  for (const auto& entry : db->files) {
    const std::uint32_t id = entry.id;
    if (pixels >= budget) break;
    if ((id >> 24) != 0x06) continue;
    auto bytes = db->get_file(id);
    if (!bytes) continue;
    auto texture = Texture::unpack(*bytes);
    if (!texture) continue;
    auto rgba = texture->to_rgba8(fetch);
    if (!rgba || rgba->empty()) continue;
    images.push_back({texture->width, texture->height, std::move(*rgba)});
    pixels += double(texture->width) * texture->height;
  }
  opaque = images;
  for (auto& image : opaque)
    for (std::size_t p = 3; p < image.rgba.size(); p += 4) image.rgba[p] = 255;

  std::string out = fmt::format("{{\"textures\": {}, \"megapixels\": {:.2f}", images.size(), pixels / 1e6);
  for (const bool dxt5 : {false, true}) {
    const auto& set = dxt5 ? images : opaque;
    const int kind = dxt5 ? squish::kDxt5 : squish::kDxt1;
    const std::pair<const char*, Encoder> encoders[] = {
        {"quorvane", [dxt5](const Image& i) { return *(dxt5 ? compress_dxt5 : compress_dxt1)(i.rgba, i.width, i.height); }},
        {"squish_range", [kind](const Image& i) { return squish_encode(i, kind | squish::kColourRangeFit); }},
        {"squish_cluster", [kind](const Image& i) { return squish_encode(i, kind | squish::kColourClusterFit); }},
    };
    for (const auto& [name, encode] : encoders) {
      const Score s = run(set, dxt5, encode);
      out += fmt::format(", \"{}_{}\": {{\"mpx_per_s\": {:.3f}, \"rmse\": {:.4f}, \"alpha_rmse\": {:.4f}}}",
                         dxt5 ? "dxt5" : "dxt1", name, s.mpx_per_s, s.rmse, s.alpha_rmse);
    }
  }
  std::printf("%s}\n", out.c_str());
  return 0;
}
