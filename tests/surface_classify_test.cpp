/*
 * Tests how compute_stats and classify work together. compute_stats reduces an RGBA8 buffer of a
 * given width and height to a SurfaceStats record, and classify maps that record plus surface flag
 * bits to a SurfaceCategory. The helpers build solid-colour buffers and hand-set records, so each
 * rule can be reached without real textures. The category codes and their names are checked as a
 * round trip as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorvane/dat/surface_classify.hpp"

using namespace quorvane;

namespace {

// Emits `pixels` RGBA quadruples with alpha fixed at 255; for example, solid(2, 10, 20, 30) gives
// the 8 bytes 10,20,30,255,10,20,30,255.
std::vector<std::uint8_t> solid(std::uint32_t pixels, std::uint8_t r, std::uint8_t g,
                                std::uint8_t b) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t i = 0; i < pixels; ++i) out.insert(out.end(), {r, g, b, 255});
  return out;
}

// Bit values passed to classify as the surface's flags in the rule cases below.
constexpr std::uint32_t CLIP_MAP = 0x4;
constexpr std::uint32_t TRANSLUCENT = 0x10;
constexpr std::uint32_t LUMINOUS = 0x40;

// Sets only mean, luminance, variance, hue and saturation; std_dev keeps its default, which these
// rule cases leave untouched.
SurfaceStats stats(std::array<float, 3> mean, float luminance, float variance, float hue,
                   float saturation) {
  SurfaceStats s;
  s.mean = mean;
  s.luminance = luminance;
  s.variance = variance;
  s.dominant_hue = hue;
  s.saturation = saturation;
  return s;
}

}  // namespace

TEST(SurfaceClassify, StatsOfSolidColours) {
  const auto grey = compute_stats(solid(16, 128, 128, 128), 4, 4);
  // Each channel is normalised by 255, so 128 becomes 128/255 ≈ 0.5019608, and a grey's luminance
  // equals that same value.
  for (const float m : grey.mean) EXPECT_NEAR(m, 0.5019608f, 1e-4);
  EXPECT_NEAR(grey.luminance, 0.5019608f, 1e-4);
  // A uniform image's variance is zero up to float rounding: the bound allows a tiny positive
  // value but never a negative one.
  EXPECT_LT(grey.variance, 1e-5f);
  EXPECT_GE(grey.variance, 0.0f);
  EXPECT_EQ(grey.saturation, 0.0f);
  EXPECT_EQ(grey.dominant_hue, 0.0f);
  EXPECT_EQ(grey.std_dev, (std::array<float, 3>{0, 0, 0}));

  struct Case {
    std::uint8_t r, g, b;
    float hue, saturation;
  };
  // Hue is in degrees and saturation is (max-min)/max. For 255,0,51, blue is 0.2 of red, so hue =
  // 360 - 60*0.2 = 348. For 200,100,100, saturation = (200-100)/200 = 0.5, and the hue is 0
  // because red leads.
  for (const Case c : {Case{255, 0, 0, 0.0f, 1.0f}, Case{0, 255, 0, 120.0f, 1.0f},
                       Case{0, 0, 255, 240.0f, 1.0f}, Case{255, 0, 255, 300.0f, 1.0f},
                       Case{255, 0, 51, 348.0f, 1.0f}, Case{255, 255, 0, 60.0f, 1.0f},
                       Case{200, 100, 100, 0.0f, 0.5f}}) {
    SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
    const auto s = compute_stats(solid(4, c.r, c.g, c.b), 2, 2);
    EXPECT_NEAR(s.mean[0], c.r / 255.0f, 1e-6);
    EXPECT_NEAR(s.dominant_hue, c.hue, 1e-4);
    EXPECT_NEAR(s.saturation, c.saturation, 1e-6);
    EXPECT_GE(s.dominant_hue, 0.0f);
  }
}

TEST(SurfaceClassify, HueJustBelowRedWrapsToZero) {
  // Pure red with one pixel in 65536 carrying a trace of blue: the mean's
  // hue is a few millionths of a degree below 0, which wraps to just under
  // 360 and rounds to 360 in f32. That angle is red, hue 0.
  auto pixels = solid(256 * 256, 255, 0, 0);
  // Only the first pixel's blue becomes 1, so the mean blue is about 1/(255*65536): it is positive
  // but far too small to move the hue off red.
  pixels[2] = 1;
  const auto s = compute_stats(pixels, 256, 256);
  EXPECT_GT(s.mean[2], 0.0f);
  EXPECT_GE(s.dominant_hue, 0.0f);
  EXPECT_LT(s.dominant_hue, 360.0f);
  EXPECT_EQ(s.dominant_hue, 0.0f);
}

TEST(SurfaceClassify, StatsOfACheckerboard) {
  std::vector<std::uint8_t> board;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Alternating 0 and 255 gives 32 black and 32 white pixels.
      const std::uint8_t v = (x + y) % 2 == 0 ? 0 : 255;
      board.insert(board.end(), {v, v, v, 255});
    }
  board.insert(board.end(), 12, 7);  // trailing bytes are ignored
  const auto s = compute_stats(board, 8, 8);
  // Luminance is the mean, 0.5. Variance is the mean of (±0.5)², giving 0.25, and each channel's
  // standard deviation is 0.5.
  EXPECT_NEAR(s.luminance, 0.5f, 0.01);
  EXPECT_NEAR(s.variance, 0.25f, 0.01);
  for (const float d : s.std_dev) EXPECT_NEAR(d, 0.5f, 1e-6);
  // A second call on the same input must give an identical record.
  EXPECT_EQ(compute_stats(board, 8, 8), s);
}

TEST(SurfaceClassify, UnmeasurableImagesGiveTheZeroRecord) {
  const auto bytes = solid(2, 10, 20, 30);  // 8 bytes
  // A 4x4 image needs 64 bytes but only 8 are given, so nothing is measured.
  EXPECT_EQ(compute_stats(bytes, 4, 4), SurfaceStats{});
  EXPECT_EQ(compute_stats(bytes, 0, 2), SurfaceStats{});
  EXPECT_EQ(compute_stats(bytes, 2, 0), SurfaceStats{});
  EXPECT_EQ(compute_stats({}, 0, 0), SurfaceStats{});
  // Sizes whose pixel count dwarfs the buffer, even UINT32_MAX by UINT32_MAX, must still fall back
  // to the zero record.
  EXPECT_EQ(compute_stats(bytes, UINT32_MAX, UINT32_MAX), SurfaceStats{});
  EXPECT_EQ(compute_stats(solid(1, 0, 0, 0), 1, 1), SurfaceStats{});  // black measures as zero too
}

TEST(SurfaceClassify, RulesPickTheirCategories) {
  struct Case {
    const char* what;
    std::uint32_t flags;
    SurfaceStats stats;
    SurfaceCategory expected;
  };
  // Each case is tuned to trip one rule. The later cases show that the rules are tried in order
  // and that a case failing one rule falls through to the next.
  const Case cases[] = {
      {"metal", 0, stats({0.62f, 0.62f, 0.63f}, 0.6211f, 0.015f, 0, 0.02f), SurfaceCategory::Metal},
      {"clip-mapped foliage", CLIP_MAP, stats({0.25f, 0.6f, 0.2f}, 0.4498f, 0.04f, 110, 0.55f),
       SurfaceCategory::Foliage},
      {"saturated foliage", 0, stats({0.2f, 0.55f, 0.18f}, 0.4032f, 0.035f, 110, 0.65f),
       SurfaceCategory::Foliage},
      {"water", TRANSLUCENT, stats({0.2f, 0.4f, 0.7f}, 0.3744f, 0.015f, 210, 0.6f),
       SurfaceCategory::Water},
      {"lava", LUMINOUS, stats({0.9f, 0.2f, 0.1f}, 0.3979f, 0.01f, 5, 0.88f), SurfaceCategory::Lava},
      {"snow", 0, stats({0.92f, 0.93f, 0.94f}, 0.9281f, 0.005f, 0, 0.02f), SurfaceCategory::Snow},
      {"sand", 0, stats({0.78f, 0.66f, 0.42f}, 0.6685f, 0.02f, 40, 0.46f), SurfaceCategory::Sand},
      {"dirt", 0, stats({0.58f, 0.36f, 0.24f}, 0.4121f, 0.025f, 22, 0.586f), SurfaceCategory::Dirt},
      {"wood", 0, stats({0.36f, 0.18f, 0.12f}, 0.227f, 0.025f, 18, 0.667f), SurfaceCategory::Wood},
      {"busy stone", 0, stats({0.45f, 0.44f, 0.42f}, 0.4407f, 0.06f, 35, 0.07f),
       SurfaceCategory::Stone},
      {"plain stone", 0, stats({0.38f, 0.38f, 0.38f}, 0.38f, 0.025f, 0, 0.0f),
       SurfaceCategory::Stone},
      {"purple", 0, stats({0.5f, 0.3f, 0.5f}, 0.3826f, 0.02f, 300, 0.4f), SurfaceCategory::Generic},
      // Lava needs its glow without translucency; the same colour then
      // falls through to the reddish rule.
      {"translucent lava", LUMINOUS | TRANSLUCENT,
       stats({0.9f, 0.2f, 0.1f}, 0.3979f, 0.01f, 5, 0.88f), SurfaceCategory::Dirt},
      // Blue without translucency is not water.
      {"opaque blue", 0, stats({0.2f, 0.4f, 0.7f}, 0.3744f, 0.015f, 210, 0.6f),
       SurfaceCategory::Generic},
      // Reddish rule decides by luminance alone once it holds.
      {"dark red wood", 0, stats({0.3f, 0.1f, 0.1f}, 0.16f, 0.5f, 5, 0.67f), SurfaceCategory::Wood},
      {"bright red dirt", 0, stats({0.9f, 0.5f, 0.3f}, 0.6f, 0.5f, 50, 0.67f),
       SurfaceCategory::Dirt},
      {"nothing measured", 0, SurfaceStats{}, SurfaceCategory::Generic},
  };
  // The `what` label names the failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(classify(c.stats, c.flags), c.expected) << c.what;
}

TEST(SurfaceClassify, NanStatisticsFallThrough) {
  // Every comparison with NaN is false, so no threshold holds and classify ends at Generic even
  // with all three flags set.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  SurfaceStats all_nan;
  all_nan.mean = {nan, nan, nan};
  all_nan.std_dev = {nan, nan, nan};
  all_nan.luminance = all_nan.variance = all_nan.dominant_hue = all_nan.saturation = nan;
  EXPECT_EQ(classify(all_nan, LUMINOUS | TRANSLUCENT | CLIP_MAP), SurfaceCategory::Generic);

  // Water does not look at luminance, so a NaN there does not stop it.
  auto water = stats({0.2f, 0.4f, 0.7f}, nan, 0.015f, 210, 0.6f);
  EXPECT_EQ(classify(water, TRANSLUCENT), SurfaceCategory::Water);
  // Metal does: a NaN variance skips it and everything after it.
  auto metal = stats({0.62f, 0.62f, 0.63f}, 0.6211f, nan, 0, 0.02f);
  // Metal is tried first here, and once a NaN fails its check the stone and other later rules
  // cannot match either.
  EXPECT_EQ(classify(metal, 0), SurfaceCategory::Generic);
}

TEST(SurfaceClassify, CategoryCodesRoundTrip) {
  // Codes 0 through 12 are all valid, and each one maps back to itself through to_code.
  for (int code = 0; code <= 12; ++code) {
    const auto category = surface_category_from_code(static_cast<std::uint8_t>(code));
    ASSERT_TRUE(category.has_value()) << code;
    EXPECT_EQ(to_code(*category), code);
  }
  // Any code above 12 yields no category.
  for (const int code : {13, 100, 255})
    EXPECT_FALSE(surface_category_from_code(static_cast<std::uint8_t>(code)).has_value()) << code;

  struct Case {
    std::uint8_t code;
    const char* name;
  };
  for (const Case c : {Case{0, "Stone"}, Case{6, "Foliage"}, Case{7, "Cloth"}, Case{8, "Dirt"},
                       Case{10, "Ice"}, Case{11, "Brick"}, Case{12, "Generic"}})
    EXPECT_EQ(to_string(*surface_category_from_code(c.code)), c.name);
}
