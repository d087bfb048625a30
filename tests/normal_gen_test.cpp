/*
 * Tests normal_from_luminance, height_from_luminance and gaussian_blur_3x3 on synthetic grey RGBA
 * images. Normal maps hold three bytes per pixel, with 128 meaning no tilt on x and y and 255
 * meaning z straight up; height maps hold one byte per pixel. The cases cover unusable sizes, flat
 * and one-pixel images, a checkerboard, ramps in x and y, the strength factor, the clamping of
 * steep slopes and non-finite strength, the 1-2-1 blur, and the size above which no blur is
 * applied.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "quorvane/dat/normal_gen.hpp"

using namespace quorvane;

namespace {

using Rgba = std::vector<std::uint8_t>;

// A width x height grey image whose value at (x, y) is fn(x, y).
Rgba grey_image(std::uint32_t width, std::uint32_t height,
                const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& fn) {
  // Rows from top to bottom, each pixel stored as equal R, G and B with alpha 255.
  Rgba out;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t v = fn(x, y);
      out.insert(out.end(), {v, v, v, 255});
    }
  return out;
}

Rgba checkerboard(std::uint32_t side) {
  return grey_image(side, side, [](auto x, auto y) { return (x + y) % 2 == 0 ? 0 : 255; });
}

Rgba ramp(std::uint32_t side, float top) {
  return grey_image(side, side, [&](auto x, auto) {
    // Column 0 gets 0 and the last column gets top; with side 128 and top 255, each column rises
    // by about 2.
    return static_cast<std::uint8_t>(std::lround(x / static_cast<float>(side - 1) * top));
  });
}

struct Pixel {
  int x, y, z;
  bool operator==(const Pixel&) const = default;
};

Pixel normal_at(const std::vector<std::uint8_t>& map, std::uint32_t width, std::uint32_t x,
                std::uint32_t y) {
  // Normal maps are packed RGB, three bytes per pixel in row order.
  const std::size_t i = 3 * (static_cast<std::size_t>(y) * width + x);
  return {map[i], map[i + 1], map[i + 2]};
}

}  // namespace

TEST(NormalGen, UnusableInputGivesEmptyMaps) {
  struct Case {
    const char* what;
    std::uint32_t width, height;
    std::size_t bytes;
  };
  for (const Case c : {Case{"no pixels", 0, 0, 0}, Case{"zero width", 0, 4, 64},
                       Case{"zero height", 4, 0, 64}, Case{"short buffer", 4, 4, 8},
                       Case{"one byte short", 4, 4, 63},
                       Case{"overflowing size", UINT32_MAX, UINT32_MAX, 64}}) {
    SCOPED_TRACE(c.what);
    const Rgba rgba(c.bytes, 200);
    EXPECT_TRUE(normal_from_luminance(rgba, c.width, c.height, 1.0f).empty());
    EXPECT_TRUE(height_from_luminance(rgba, c.width, c.height, 1.0f).empty());
  }
}

TEST(NormalGen, FlatImagesAreFlat) {
  const auto grey = grey_image(16, 16, [](auto, auto) { return 80; });
  const auto normals = normal_from_luminance(grey, 16, 16, 1.0f);
  // 16 × 16 × 3 = 768 bytes.
  ASSERT_EQ(normals.size(), 768u);
  for (std::size_t i = 0; i < normals.size(); i += 3)
    ASSERT_EQ((Pixel{normals[i], normals[i + 1], normals[i + 2]}), (Pixel{128, 128, 255}));

  // A flat image gives no height map at all, not a constant one.
  EXPECT_TRUE(height_from_luminance(grey_image(128, 128, [](auto, auto) { return 80; }), 128, 128,
                                    1.0f)
                  .empty());

  // One pixel: flat, and with nothing to integrate, no height map. Bytes
  // past the image are ignored.
  const Rgba one = {10, 20, 30, 40, 255, 255};
  EXPECT_EQ(normal_from_luminance(one, 1, 1, 5.0f), (std::vector<std::uint8_t>{128, 128, 255}));
  EXPECT_TRUE(height_from_luminance(one, 1, 1, 5.0f).empty());
}

TEST(NormalGen, CheckerboardNormalsAndHeights) {
  const auto board = checkerboard(8);
  const auto normals = normal_from_luminance(board, 8, 8, 1.0f);
  ASSERT_EQ(normals.size(), 192u);
  // The interior cancels out to flat, while the two far corners tilt in opposite directions.
  EXPECT_EQ(normal_at(normals, 8, 0, 0), (Pixel{80, 80, 216}));
  EXPECT_EQ(normal_at(normals, 8, 3, 3), (Pixel{128, 128, 255}));
  EXPECT_EQ(normal_at(normals, 8, 7, 7), (Pixel{175, 175, 216}));
  // Repeated calls must give identical bytes.
  EXPECT_EQ(normal_from_luminance(board, 8, 8, 1.0f), normals);
  const int y11 = normal_at(normals, 8, 1, 1).y - 128, y12 = normal_at(normals, 8, 1, 2).y - 128;
  // Vertically adjacent pixels tilt y in opposite directions, or not at all.
  EXPECT_LE(y11 * y12, 0);

  const auto heights = height_from_luminance(board, 8, 8, 1.0f);
  ASSERT_EQ(heights.size(), 64u);
  // Heights are stretched to span the whole 0-255 range.
  EXPECT_EQ(*std::min_element(heights.begin(), heights.end()), 0);
  EXPECT_EQ(*std::max_element(heights.begin(), heights.end()), 255);
  EXPECT_EQ(height_from_luminance(board, 8, 8, 1.0f), heights);
}

TEST(NormalGen, RampsTiltTheNormalAndRaiseTheHeight) {
  const auto bright_right = ramp(128, 255.0f);
  const auto normals = normal_from_luminance(bright_right, 128, 128, 1.0f);
  const Pixel n = normal_at(normals, 128, 60, 60);
  // With brightness rising to the right, x leans below 128 while y stays level.
  EXPECT_LT(n.x, 128);
  EXPECT_NEAR(n.y, 128, 1);

  const auto heights = height_from_luminance(bright_right, 128, 128, 1.0f);
  ASSERT_EQ(heights.size(), 128u * 128u);
  const std::uint8_t* row = &heights[64 * 128];
  EXPECT_LT(row[10], row[64]);
  EXPECT_LT(row[64], row[118]);
  // Height grows along the row and comes near the top at the bright end.
  EXPECT_GT(row[118], 200);

  const auto gentle = ramp(128, 200.0f);
  const int soft = normal_at(normal_from_luminance(gentle, 128, 128, 0.5f), 128, 60, 60).x;
  const int hard = normal_at(normal_from_luminance(gentle, 128, 128, 2.0f), 128, 60, 60).x;
  EXPECT_LT(soft, 128);
  // A larger strength pushes x further from 128.
  EXPECT_LT(hard, soft);

  // Brightness rising downwards tilts y the same way.
  const auto bright_down = grey_image(128, 128, [](auto, auto y) { return y * 2; });
  const Pixel down = normal_at(normal_from_luminance(bright_down, 128, 128, 1.0f), 128, 60, 60);
  EXPECT_LT(down.y, 128);
  EXPECT_NEAR(down.x, 128, 1);
}

TEST(NormalGen, SteepSlopesAreShortenedNotFlattened) {
  const auto normals = normal_from_luminance(ramp(128, 255.0f), 128, 128, 100.0f);
  const Pixel n = normal_at(normals, 128, 60, 60);
  // Strength 100 drives the slope past the clamp, so x is held at 0.999 instead of the normal
  // lying flat, and no z falls below 11.
  EXPECT_EQ(n.z, 11);  // round(sqrt(1 - 0.999^2) * 255)
  EXPECT_EQ(n.x, 0);   // (1 - 0.999) / 2 * 255 rounds to 0
  for (std::size_t i = 2; i < normals.size(); i += 3) ASSERT_GE(normals[i], 11);

  // A non-finite strength must not reach an undefined conversion.
  for (const float strength : {INFINITY, -INFINITY, NAN}) {
    // The normals still come out at full size, but no height map is made.
    EXPECT_EQ(normal_from_luminance(ramp(16, 255.0f), 16, 16, strength).size(), 768u);
    EXPECT_TRUE(height_from_luminance(ramp(16, 255.0f), 16, 16, strength).empty());
  }
}

TEST(NormalGen, BlurIsBinomialWithClampedEdges) {
  std::vector<float> impulse(9, 0.0f);
  impulse[4] = 16.0f;
  // An impulse of 16 spreads with weights 1-2-1 in each direction, divided by 16.
  EXPECT_EQ(gaussian_blur_3x3(impulse, 3, 3),
            (std::vector<float>{1, 2, 1, 2, 4, 2, 1, 2, 1}));

  // A corner pixel is its own neighbour four times over.
  std::vector<float> corner(9, 0.0f);
  corner[0] = 16.0f;
  // With edge clamping the corner counts itself with weight 1 + 2 = 3 in each direction: 3 × 3 =
  // 9.
  EXPECT_EQ(gaussian_blur_3x3(corner, 3, 3), (std::vector<float>{9, 3, 0, 3, 1, 0, 0, 0, 0}));

  EXPECT_EQ(gaussian_blur_3x3(std::vector<float>{7.5f}, 1, 1), (std::vector<float>{7.5f}));
  EXPECT_TRUE(gaussian_blur_3x3({}, 0, 0).empty());
  // Five values cannot fill 3 by 2, and the UINT32_MAX size overflows; both give an empty result.
  EXPECT_TRUE(gaussian_blur_3x3(std::vector<float>(5, 1.0f), 3, 2).empty());
  EXPECT_TRUE(gaussian_blur_3x3(std::vector<float>(5, 1.0f), UINT32_MAX, UINT32_MAX).empty());
}

TEST(NormalGen, OnlySmallImagesAreBlurred) {
  // A single bright column: blurred on a 64-wide image, the step spreads over
  // more columns than on a 65 x 65 one, where the Sobel sums see it raw.
  const auto spike = [](std::uint32_t side) {
    return grey_image(side, side, [](auto x, auto) { return x == 32 ? 255 : 0; });
  };
  const auto tilted_columns = [](const std::vector<std::uint8_t>& map, std::uint32_t width) {
    int count = 0;
    for (std::uint32_t x = 0; x < width; ++x) count += normal_at(map, width, x, 10).x != 128;
    return count;
  };
  // Blurred at 64 wide, the bright column tilts four columns of row 10; at 65 wide only two are
  // tilted.
  EXPECT_EQ(tilted_columns(normal_from_luminance(spike(64), 64, 64, 1.0f), 64), 4);
  EXPECT_EQ(tilted_columns(normal_from_luminance(spike(65), 65, 65, 1.0f), 65), 2);
}
