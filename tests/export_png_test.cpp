// PNG encoding in memory, read back with libpng's own reader.

#include <cstring>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>

#include "quorvane/export/png.hpp"

namespace {

using namespace quorvane;

struct Decoded {
  std::uint32_t width = 0, height = 0, channels = 0;
  std::vector<std::uint8_t> pixels;
};

Decoded decode(const std::vector<std::uint8_t>& bytes) {
  png_image image;
  // libpng's simplified reader requires a zeroed png_image with only the version set before the
  // first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Decoded out;
  // On a read failure a non-fatal failure is recorded and an empty Decoded is returned, so the
  // caller's size and pixel comparisons fail too instead of aborting the test.
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    ADD_FAILURE() << image.message;
    return out;
  }
  out.channels = PNG_IMAGE_PIXEL_CHANNELS(image.format);
  out.width = image.width;
  out.height = image.height;
  // PNG_IMAGE_SIZE gives width × height × channels bytes, so rows are tightly packed like the
  // encoder's input.
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  // Row stride 0 selects that packed stride; the null background and colormap are unused for
  // non-colour-mapped output.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) ADD_FAILURE() << image.message;
  return out;
}

TEST(ExportPng, EveryChannelLayoutReadsBackUnchanged) {
  std::mt19937 rng(3);
  for (auto channels : {PngChannels::Grey, PngChannels::Rgb, PngChannels::Rgba}) {
    // The test relies on each enumerator's value being its channel count, e.g. Rgba gives 4.
    const auto count = static_cast<std::uint32_t>(channels);
    for (auto [width, height] : {std::pair{1u, 1u}, std::pair{7u, 3u}, std::pair{64u, 65u}}) {
      SCOPED_TRACE(::testing::Message() << count << " channels, " << width << " x " << height);
      // For 7 x 3 RGB this is 63 + 5 = 68 bytes, checking that encode_png reads only the bytes it
      // needs.
      std::vector<std::uint8_t> pixels(std::size_t{width} * height * count + 5);  // extra bytes are ignored
      for (auto& p : pixels) p = static_cast<std::uint8_t>(rng());
      auto png = encode_png(width, height, channels, pixels);
      ASSERT_TRUE(png.has_value()) << png.error().to_string();
      const auto decoded = decode(*png);
      EXPECT_EQ(decoded.width, width);
      EXPECT_EQ(decoded.height, height);
      EXPECT_EQ(decoded.channels, count);
      // The decoder returns exactly width × height × count bytes, so the padding is dropped before
      // comparing.
      pixels.resize(pixels.size() - 5);
      EXPECT_EQ(decoded.pixels, pixels);
    }
  }
}

// Smooth ramps with a little noise and a few hard edges, as in painted
// textures: rows where each of the five row filters wins somewhere.
std::vector<std::uint8_t> texture_like(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
  std::mt19937 rng(11);
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t c = 0; c < channels; ++c) {
        // Even channels ramp along x at slope c + 1, while odd channels mix y and x; the uint8
        // cast wraps values past 255.
        const auto ramp = c % 2 == 0 ? x * (c + 1) : y * 3 + x / 2;
        // A 90 step is added on 9 × 7 blocks where (x/9 + y/7) % 5 == 0, such as x 0–8, y 0–6.
        const auto edge = (x / 9 + y / 7) % 5 == 0 ? 90u : 0u;
        out.push_back(static_cast<std::uint8_t>(ramp + edge + (rng() % 5 == 0 ? rng() % 4 : 0)));
      }
    }
  }
  return out;
}

// Odd sizes of 97 × 61 keep rows unaligned, and every level above 0 must come out strictly smaller
// than the level-0 output.
TEST(ExportPng, EveryLevelReadsBackUnchanged) {
  for (auto channels : {PngChannels::Grey, PngChannels::Rgb, PngChannels::Rgba}) {
    const auto count = static_cast<std::uint32_t>(channels);
    const auto pixels = texture_like(97, 61, count);
    std::size_t stored_size = 0;
    for (int level = 0; level <= PngOptions::MAX_LEVEL; ++level) {
      SCOPED_TRACE(::testing::Message() << count << " channels, level " << level);
      auto png = encode_png(97, 61, channels, pixels, {.level = level});
      ASSERT_TRUE(png.has_value()) << png.error().to_string();
      EXPECT_EQ(decode(*png).pixels, pixels);
      if (level == 0) {
        stored_size = png->size();
      } else {
        EXPECT_LT(png->size(), stored_size);
      }
    }
  }
}

TEST(ExportPng, ImpossibleImagesAreRefused) {
  const std::vector<std::uint8_t> four(4);
  struct Case {
    std::uint32_t width, height;
    std::string_view message;
  };
  // With RGBA, a width or height of 0x80000000 gives at least 2^33 bytes, so these are rejected as
  // too large.
  for (const auto& c : {Case{0, 4, "empty image (0 x 4)"}, Case{4, 0, "empty image"},
                        Case{2, 1, "holds 4 bytes, 2 x 1 needs 8"}, Case{0x80000000u, 1, "too large"},
                        Case{1, 0x80000000u, "too large"}}) {
    auto png = encode_png(c.width, c.height, PngChannels::Rgba, four);
    ASSERT_FALSE(png.has_value());
    EXPECT_NE(png.error().to_string().find(c.message), std::string::npos) << png.error().to_string();
  }
  // Levels one step outside 0..MAX_LEVEL on each side must be refused with the range message.
  for (int level : {-1, PngOptions::MAX_LEVEL + 1}) {
    auto png = encode_png(1, 1, PngChannels::Rgba, four, {.level = level});
    ASSERT_FALSE(png.has_value());
    EXPECT_NE(png.error().to_string().find(fmt::format("level {} is not 0 to 12", level)), std::string::npos)
        << png.error().to_string();
  }
}

}  // namespace
