// Encoding pixels back into textures, palettes and waves: every lossless
// format gives the same pixels and, for pixels unchanged, the same record;
// DXT stays within its block fit's error; WAV files come back byte for byte.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "quorvane/dat/file_type/dxt.hpp"
#include "quorvane/dat/file_type/palette.hpp"
#include "quorvane/dat/file_type/texture.hpp"
#include "quorvane/dat/file_type/wave.hpp"
#include "quorvane/testing/media.hpp"

using namespace quorvane;
using Kind = SurfacePixelFormat::Kind;
using Bytes = std::vector<std::uint8_t>;

namespace {

Texture::PaletteFetch serve(const Palette& palette) {
  return [&palette](std::uint32_t) -> std::expected<Palette, std::string> { return palette; };
}

Bytes decode(const Texture& t, const Palette& palette) {
  auto pixels = t.to_rgba8(serve(palette));
  EXPECT_TRUE(pixels.has_value()) << pixels.error().to_string();
  return pixels.value_or(Bytes{});
}

TextureEncoding same_as(const Texture& t, const Palette* palette, const Texture* previous) {
  return {t.format(), t.id, t._unknown, palette, t.default_palette_id.value_or(0), previous};
}

// Root mean square error per R, G, B channel between two RGBA8 images.
double rgb_rmse(const Bytes& a, const Bytes& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); i += 4)
    for (int c = 0; c < 3; ++c) sum += std::pow(double(a[i + c]) - double(b[i + c]), 2);
  return a.empty() ? 0 : std::sqrt(sum / (a.size() / 4 * 3));
}

// A smooth image with a hard edge: gradients and a disc, alpha ramping.
Bytes test_image(std::uint32_t w, std::uint32_t h) {
  Bytes px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &px[(std::size_t{y} * w + x) * 4];
      const bool disc = (x - w / 2.0) * (x - w / 2.0) + (y - h / 2.0) * (y - h / 2.0) < w * h / 8.0;
      p[0] = static_cast<std::uint8_t>(disc ? 230 : x * 255 / std::max(1u, w - 1));
      p[1] = static_cast<std::uint8_t>(disc ? 40 : y * 255 / std::max(1u, h - 1));
      p[2] = static_cast<std::uint8_t>((x + y) * 4);
      p[3] = static_cast<std::uint8_t>(x * 255 / std::max(1u, w - 1));
    }
  return px;
}

}  // namespace

TEST(TextureEncode, LosslessFormatsGiveBackTheirPixelsAndTheirRecord) {
  std::mt19937 rng(7);
  const Palette palette = quorvane::testing::random_palette(rng, 300);
  for (const Kind kind : {Kind::R8G8B8, Kind::A8R8G8B8, Kind::A8, Kind::CustomLscapeR8G8B8, Kind::CustomLscapeAlpha,
                          Kind::P8, Kind::Index16}) {
    for (int round = 0; round < 20; ++round) {
      Texture original = quorvane::testing::random_texture(rng, kind, 300);
      original._unknown = static_cast<std::uint32_t>(rng());
      const Bytes pixels = decode(original, palette);
      // Unchanged pixels: the same record, byte for byte.
      auto again = Texture::from_rgba8(pixels, original.width, original.height, same_as(original, &palette, &original));
      ASSERT_TRUE(again) << again.error().to_string();
      EXPECT_EQ(again->pack(), quorvane::testing::build_texture(original)) << SurfacePixelFormat(kind).to_string();
      // Without the original to lean on: the same pixels still.
      auto fresh = Texture::from_rgba8(pixels, original.width, original.height, same_as(original, &palette, nullptr));
      ASSERT_TRUE(fresh);
      EXPECT_EQ(decode(*fresh, palette), pixels) << SurfacePixelFormat(kind).to_string();
      EXPECT_EQ(Texture::unpack(fresh->pack()), *fresh);
    }
  }
}

TEST(TextureEncode, EditedPixelsAndTrailingBytes) {
  // A8R8G8B8 keeps bytes stored after the pixels; a changed pixel is stored as given.
  Texture t = quorvane::testing::texture_of(Kind::A8R8G8B8, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xFF});
  Bytes pixels = decode(t, {});
  pixels[0] = 200;
  auto edited = Texture::from_rgba8(pixels, 2, 1, same_as(t, nullptr, &t));
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->source_data, (Bytes{1, 2, 200, 4, 5, 6, 7, 8, 0xEE, 0xFF}));
  // Grey formats store luma for a colour.
  const Bytes red = {255, 0, 0, 255};
  EXPECT_EQ(Texture::from_rgba8(red, 1, 1, {Kind::A8})->source_data, Bytes{76});
}

TEST(TextureEncode, Refusals) {
  const Bytes one(4, 0);
  using E = TextureEncodeError::Kind;
  EXPECT_EQ(Texture::from_rgba8(one, 1, 1, {Kind::R5G6B5}).error().to_string(), "cannot encode pixel format R5G6B5");
  EXPECT_EQ(Texture::from_rgba8(one, 1, 1, {SurfacePixelFormat::from_raw(7)}).error().kind, E::UnsupportedFormat);
  EXPECT_EQ(Texture::from_rgba8(one, 2, 1, {Kind::A8}).error().kind, E::SizeMismatch);
  EXPECT_EQ(Texture::from_rgba8(one, 1, 1, {Kind::P8}).error().kind, E::MissingPalette);
  const Palette empty{0x04000001, {}};
  EXPECT_EQ(Texture::from_rgba8(one, 1, 1, {Kind::Index16, 0, 0, &empty}).error().kind, E::MissingPalette);
  EXPECT_EQ(Texture::from_rgba8({}, 0xFFFFFFFF, 0xFFFFFFFF, {Kind::A8}).error().kind, E::DimensionOverflow);
  // Zero-sized images encode to empty data in every format.
  const Palette one_colour{1, {0xFF000000}};
  for (const Kind kind : quorvane::testing::SUPPORTED_PIXEL_FORMATS) {
    auto t = Texture::from_rgba8({}, 0, 3, {kind, 0, 0, &one_colour});
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->source_data.empty());
  }
}

TEST(PaletteEncode, NearestColourAndPalettesMadeForImages) {
  const Palette p{1, {0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0xFFFF0000, 0x00FF0000}};
  EXPECT_EQ(p.nearest(0xFFFF0000), 2u);                 // lowest index among equals
  EXPECT_EQ(p.nearest(0xFFF01010), 2u);
  EXPECT_EQ(p.nearest(0x10FF0000), 4u);                 // alpha counts
  EXPECT_EQ(p.nearest(0xFFFF0000, 2), 0u);              // only black and white reachable
  EXPECT_EQ(Palette{}.nearest(0), std::nullopt);
  EXPECT_EQ(Palette::unpack(p.pack()), p);

  // Few colours: exactly those, in order of appearance, so P8 is lossless.
  const Bytes few = {9, 9, 9, 255, 1, 2, 3, 4, 9, 9, 9, 255};
  EXPECT_EQ(Palette::for_image(7, few, 256).colors, (std::vector<std::uint32_t>{0xFF090909, 0x04010203}));
  // Many colours: a median cut of at most 16, each pixel then near its colour.
  const Bytes image = test_image(32, 32);
  const Palette cut = Palette::for_image(7, image, 16);
  EXPECT_EQ(cut.colors.size(), 16u);
  auto t = Texture::from_rgba8(image, 32, 32, {Kind::P8, 0, 0, &cut, 7});
  ASSERT_TRUE(t);
  EXPECT_LT(rgb_rmse(decode(*t, cut), image), 20.0);
}

TEST(DxtEncode, FitsWithinTheBlockErrorAndKeepsUnchangedBlocks) {
  const Bytes image = test_image(37, 21);  // partial blocks on both edges
  Bytes opaque = image;
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  for (const Kind kind : {Kind::Dxt1, Kind::Dxt3, Kind::Dxt5}) {
    const Bytes& source = kind == Kind::Dxt1 ? opaque : image;
    auto t = Texture::from_rgba8(source, 37, 21, {kind});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->source_data.size(), 10u * 6 * (kind == Kind::Dxt1 ? 8 : 16));
    const Bytes back = decode(*t, {});
    EXPECT_LT(rgb_rmse(back, source), 6.0) << SurfacePixelFormat(kind).to_string();
    double alpha = 0;
    for (std::size_t i = 3; i < back.size(); i += 4) alpha = std::max(alpha, std::fabs(double(back[i]) - source[i]));
    EXPECT_LE(alpha, kind == Kind::Dxt3 ? 8 : kind == Kind::Dxt5 ? 18 : 0);

    // The decoded pixels encode to the very same blocks when given the
    // original; one edited pixel changes one block only.
    auto same = Texture::from_rgba8(back, 37, 21, {kind, 0, 0, nullptr, 0, &*t});
    EXPECT_EQ(same->source_data, t->source_data);
    Bytes edited = back;
    edited[(5 * 37 + 6) * 4] ^= 0x80;
    auto changed = Texture::from_rgba8(edited, 37, 21, {kind, 0, 0, nullptr, 0, &*t});
    std::size_t blocks_changed = 0;
    const std::size_t bs = kind == Kind::Dxt1 ? 8 : 16;
    for (std::size_t b = 0; b < t->source_data.size(); b += bs)
      blocks_changed += !std::equal(t->source_data.begin() + b, t->source_data.begin() + b + bs, changed->source_data.begin() + b);
    EXPECT_EQ(blocks_changed, 1u);
  }
}

TEST(DxtEncode, SolidBlocksAndTransparency) {
  // A solid colour that 5:6:5 holds exactly comes back exactly.
  Bytes solid(16 * 4);
  for (std::size_t i = 0; i < solid.size(); i += 4) solid[i] = expand5(20), solid[i + 1] = expand6(53), solid[i + 2] = 0, solid[i + 3] = 255;
  for (auto* compress : {&compress_dxt1, &compress_dxt3, &compress_dxt5}) {
    const auto blocks = (*compress)(solid, 4, 4);
    ASSERT_TRUE(blocks);
    const auto back = compress == &compress_dxt1 ? decompress_dxt1(*blocks, 4, 4)
                      : compress == &compress_dxt3 ? decompress_dxt3(*blocks, 4, 4) : decompress_dxt5(*blocks, 4, 4);
    EXPECT_EQ(*back, solid);
  }
  // DXT1: alpha below 128 is transparent black, the rest opaque.
  Bytes mixed = solid;
  mixed[3] = 0, mixed[7] = 127, mixed[11] = 128;
  const auto back = decompress_dxt1(*compress_dxt1(mixed, 4, 4), 4, 4);
  EXPECT_EQ((Bytes{(*back)[0], (*back)[1], (*back)[2], (*back)[3]}), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ((*back)[7], 0);
  EXPECT_EQ((*back)[11], 255);
  EXPECT_EQ((*back)[8], expand5(20));
  // All transparent, and a wrong buffer size.
  Bytes clear(16 * 4, 0);
  EXPECT_EQ(*decompress_dxt1(*compress_dxt1(clear, 4, 4), 4, 4), clear);
  EXPECT_FALSE(compress_dxt5(clear, 4, 5));
}

TEST(WaveEncode, WavFilesComeBackByteForByte) {
  std::mt19937 rng(3);
  for (int round = 0; round < 30; ++round) {
    Wave w = quorvane::testing::random_wave(rng);
    w.header_size = static_cast<std::int32_t>(w.header.size());
    w.data_size = static_cast<std::int32_t>(w.data.size());
    if (w.header.size() < 16) continue;
    const Bytes file = w.to_riff_wav();
    auto back = Wave::from_wav(file, w.id);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, w);
    EXPECT_EQ(back->to_riff_wav(), file);
    EXPECT_EQ(back->pack(), quorvane::testing::build_wave(w));
  }
}

TEST(WaveEncode, OtherChunksPaddingAndFaults) {
  // A file with a LIST chunk of odd length (padded) before a 16-byte PCM format.
  const Bytes file = {'R', 'I', 'F', 'F', 43, 0, 0, 0, 'W', 'A', 'V', 'E',
                      'L', 'I', 'S', 'T', 1, 0, 0, 0, 'x', 0,
                      'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x11, 0x2B, 0, 0, 0x11, 0x2B, 0, 0, 1, 0, 8, 0,
                      'd', 'a', 't', 'a', 3, 0, 0, 0, 0x80, 0x90, 0xA0};
  auto w = Wave::from_wav(file, 0x0A000009);
  ASSERT_TRUE(w) << w.error().to_string();
  EXPECT_EQ(w->header.size(), 18u);  // WAVEFORMATEX with extra size 0
  EXPECT_EQ(w->format()->sample_rate, 11025u);
  EXPECT_EQ(w->data, (Bytes{0x80, 0x90, 0xA0}));

  Bytes truncated = file;
  truncated.resize(truncated.size() - 1);
  EXPECT_EQ(Wave::from_wav(truncated, 1).error().text(),
            "not a usable WAV file: its 'data' chunk at offset 46 holds 3 bytes, past the end of the file");
  EXPECT_EQ(Wave::from_wav(Bytes{'R', 'I', 'F', 'F'}, 1).error().text(),
            "not a usable WAV file: it does not start with RIFF....WAVE");
  Bytes no_data(file.begin(), file.begin() + 46);
  EXPECT_EQ(Wave::from_wav(no_data, 1).error().text(), "not a usable WAV file: it has no 'data' chunk");
}
