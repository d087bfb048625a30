// PNG encoding in memory, read back with libpng's own reader.

#include <cstring>
#include <random>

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
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Decoded out;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    ADD_FAILURE() << image.message;
    return out;
  }
  out.channels = PNG_IMAGE_PIXEL_CHANNELS(image.format);
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) ADD_FAILURE() << image.message;
  return out;
}

TEST(ExportPng, EveryChannelLayoutReadsBackUnchanged) {
  std::mt19937 rng(3);
  for (auto channels : {PngChannels::Grey, PngChannels::Rgb, PngChannels::Rgba}) {
    const auto count = static_cast<std::uint32_t>(channels);
    for (auto [width, height] : {std::pair{1u, 1u}, std::pair{7u, 3u}, std::pair{64u, 65u}}) {
      SCOPED_TRACE(::testing::Message() << count << " channels, " << width << " x " << height);
      std::vector<std::uint8_t> pixels(std::size_t{width} * height * count + 5);  // extra bytes are ignored
      for (auto& p : pixels) p = static_cast<std::uint8_t>(rng());
      auto png = encode_png(width, height, channels, pixels);
      ASSERT_TRUE(png.has_value()) << png.error().to_string();
      const auto decoded = decode(*png);
      EXPECT_EQ(decoded.width, width);
      EXPECT_EQ(decoded.height, height);
      EXPECT_EQ(decoded.channels, count);
      pixels.resize(pixels.size() - 5);
      EXPECT_EQ(decoded.pixels, pixels);
    }
  }
}

TEST(ExportPng, ImpossibleImagesAreRefused) {
  const std::vector<std::uint8_t> four(4);
  struct Case {
    std::uint32_t width, height;
    std::string_view message;
  };
  for (const auto& c : {Case{0, 4, "empty image (0 x 4)"}, Case{4, 0, "empty image"},
                        Case{2, 1, "holds 4 bytes, 2 x 1 needs 8"}, Case{0x80000000u, 1, "too large"},
                        Case{1, 0x80000000u, "too large"}}) {
    auto png = encode_png(c.width, c.height, PngChannels::Rgba, four);
    ASSERT_FALSE(png.has_value());
    EXPECT_NE(png.error().to_string().find(c.message), std::string::npos) << png.error().to_string();
  }
}

}  // namespace
