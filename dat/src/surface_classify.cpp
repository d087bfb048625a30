/*
 * Reduces an RGBA image to colour statistics, then sorts a surface into a material category using
 * those statistics and its surface-type bits. compute_stats makes two passes over the pixels: the
 * first for channel means and for the mean and variance of luma, the second for each channel's
 * spread around its mean. It then derives the hue and saturation of the mean colour. classify
 * tests threshold rules in a fixed order, the first match wins, and Generic is the fallback. Alpha
 * never enters any figure.
 */
#include "quorvane/dat/surface_classify.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {
namespace {

// Surface type bits the rules consult.
constexpr std::uint32_t BASE1_CLIP_MAP = 0x4;
constexpr std::uint32_t TRANSLUCENT = 0x10;
constexpr std::uint32_t LUMINOUS = 0x40;

// Below this a mean channel or channel spread counts as zero (2^-23).
constexpr float COLOUR_EPSILON = 1.1920929e-7f;

// byte / 255 in double precision, and its luma contributions.
struct UnitTables {
  // Lookup tables let the pixel loops index by byte value instead of dividing per pixel.
  std::array<double, 256> unit, r_luma, g_luma, b_luma;
  UnitTables() {
    for (int v = 0; v < 256; ++v) {
      unit[v] = static_cast<double>(v) / 255.0;
      // These are the BT.601 luma weights; they sum to 1, so a pixel's luma stays in 0..1.
      r_luma[v] = 0.299 * unit[v];
      g_luma[v] = 0.587 * unit[v];
      b_luma[v] = 0.114 * unit[v];
    }
  }
};

// Hue (degrees) and saturation of the mean colour.
void hue_and_saturation(SurfaceStats& s) {
  const float r = s.mean[0], g = s.mean[1], b = s.mean[2];
  const float max = std::max({r, g, b});
  const float min = std::min({r, g, b});
  // A black or grey mean leaves saturation and dominant_hue as they were.
  if (max <= COLOUR_EPSILON) return;
  const float delta = max - min;
  if (delta <= COLOUR_EPSILON) return;
  float h;
  // Picks the hue sextant from the largest channel; e.g. mean (1, 0.5, 0) has delta 1, h = 0.5,
  // giving hue 30° and saturation 1.
  if (max == r)
    h = std::fmod((g - b) / delta, 6.0f);
  else if (max == g)
    h = (b - r) / delta + 2.0f;
  else
    h = (r - g) / delta + 4.0f;
  s.saturation = delta / max;
  const float degrees = 60.0f * h;
  // fmod keeps the sign, so red-max colours with b > g come out negative; e.g. (1, 0, 0.5) gives h
  // = −0.5, −30°, then 330°.
  const float hue = degrees < 0.0f ? degrees + 360.0f : degrees;
  // A tiny negative angle plus 360 rounds up to 360 itself, which is hue 0.
  s.dominant_hue = hue < 360.0f ? hue : 0.0f;
}

}  // namespace

std::string_view to_string(SurfaceCategory category) {
  switch (category) {
    case SurfaceCategory::Stone: return "Stone";
    case SurfaceCategory::Wood: return "Wood";
    case SurfaceCategory::Metal: return "Metal";
    case SurfaceCategory::Sand: return "Sand";
    case SurfaceCategory::Lava: return "Lava";
    case SurfaceCategory::Water: return "Water";
    case SurfaceCategory::Foliage: return "Foliage";
    case SurfaceCategory::Cloth: return "Cloth";
    case SurfaceCategory::Dirt: return "Dirt";
    case SurfaceCategory::Snow: return "Snow";
    case SurfaceCategory::Ice: return "Ice";
    case SurfaceCategory::Brick: return "Brick";
    case SurfaceCategory::Generic: return "Generic";
  }
  // Reached only for a value outside the named enumerators.
  return "Generic";
}

SurfaceStats compute_stats(std::span<const std::uint8_t> rgba, std::uint32_t width,
                           std::uint32_t height) {
  const std::uint64_t n = static_cast<std::uint64_t>(width) * height;
  // Returns default stats for an empty image, a pixel count whose byte length would overflow
  // size_t, or a buffer shorter than 4·n. Any bytes past 4·n are ignored.
  if (n == 0 || n > std::numeric_limits<std::size_t>::max() / 4 || rgba.size() / 4 < n) return {};
  // Built once, on first use.
  static const UnitTables t;
  const std::uint8_t* end = rgba.data() + 4 * static_cast<std::size_t>(n);

  double sum_r = 0, sum_g = 0, sum_b = 0, sum_l = 0, sum_l2 = 0;
  for (const std::uint8_t* p = rgba.data(); p != end; p += 4) {
    sum_r += t.unit[p[0]];
    sum_g += t.unit[p[1]];
    sum_b += t.unit[p[2]];
    const double l = t.r_luma[p[0]] + t.g_luma[p[1]] + t.b_luma[p[2]];
    sum_l += l;
    sum_l2 += l * l;
  }
  const double count = static_cast<double>(n);
  const double mean_r = sum_r / count, mean_g = sum_g / count, mean_b = sum_b / count;
  const double mean_l = sum_l / count;
  // E[l²] − E[l]² can come out slightly negative from rounding, so it is clamped to zero.
  const double variance = std::max(sum_l2 / count - mean_l * mean_l, 0.0);

  double dev_r = 0, dev_g = 0, dev_b = 0;
  // A second pass is needed because each channel's deviation is taken around a mean known only
  // after the first pass.
  for (const std::uint8_t* p = rgba.data(); p != end; p += 4) {
    const double dr = t.unit[p[0]] - mean_r;
    const double dg = t.unit[p[1]] - mean_g;
    const double db = t.unit[p[2]] - mean_b;
    dev_r += dr * dr;
    dev_g += dg * dg;
    dev_b += db * db;
  }

  SurfaceStats s;
  s.mean = {static_cast<float>(mean_r), static_cast<float>(mean_g), static_cast<float>(mean_b)};
  s.std_dev = {static_cast<float>(std::sqrt(dev_r / count)),
               static_cast<float>(std::sqrt(dev_g / count)),
               static_cast<float>(std::sqrt(dev_b / count))};
  s.luminance = static_cast<float>(mean_l);
  s.variance = static_cast<float>(variance);
  hue_and_saturation(s);
  return s;
}

SurfaceCategory classify(const SurfaceStats& stats, std::uint32_t surface_type) {
  const float r = stats.mean[0], g = stats.mean[1], b = stats.mean[2];
  const float l = stats.luminance, v = stats.variance;
  const float s = stats.saturation, h = stats.dominant_hue;
  const bool clip_map = (surface_type & BASE1_CLIP_MAP) != 0;
  const bool translucent = (surface_type & TRANSLUCENT) != 0;
  const bool luminous = (surface_type & LUMINOUS) != 0;

  // Rules run in order and the first that holds decides. Moving one changes results: a strongly
  // green, clip-mapped surface is Foliage before Snow is ever tested.
  if (luminous && r > 0.4f && r > 1.2f * g && !translucent && r > 1.5f * b && v < 0.05f)
    return SurfaceCategory::Lava;
  if (b > 0.2f && b > g && b > r && translucent) return SurfaceCategory::Water;
  if (g > b && g > r && clip_map && s > 0.15f) return SurfaceCategory::Foliage;
  // Without the clip-map bit, green needs saturation above 0.3 instead of 0.15.
  if (g > r && g > b && s > 0.3f) return SurfaceCategory::Foliage;
  if (s < 0.12f && l > 0.78f && v < 0.02f) return SurfaceCategory::Snow;
  if (v < 0.06f && l >= 0.55f && s >= 0.2f && s <= 0.5f && h >= 30.0f && h <= 60.0f)
    return SurfaceCategory::Sand;
  // E.g. a uniform image of mean (0.5, 0.3, 0.2) passes both red ratios, has hue 20° and luma
  // about 0.348, so it is Wood.
  if (r > 1.4f * g && r > 1.4f * b && h >= 5.0f && h <= 50.0f)
    return l < 0.35f ? SurfaceCategory::Wood : SurfaceCategory::Dirt;
  // Catches browns that are not red enough for the rule above.
  const bool earthy = h >= 15.0f && h <= 55.0f && v < 0.13f && s >= 0.1f && s <= 0.65f;
  if (earthy && l < 0.35f) return SurfaceCategory::Wood;
  if (earthy && l < 0.55f) return SurfaceCategory::Dirt;
  if (s < 0.12f && l > 0.45f && v < 0.025f) return SurfaceCategory::Metal;
  if (l >= 0.1f && l <= 0.65f && s < 0.2f && v < 0.04f) return SurfaceCategory::Stone;
  // This second Stone rule has no upper luma bound and takes textured low-saturation surfaces that
  // the smooth-surface rules passed over.
  if (l >= 0.1f && s < 0.25f && v >= 0.025f) return SurfaceCategory::Stone;
  return SurfaceCategory::Generic;
}

}  // namespace quorvane
