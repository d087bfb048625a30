#include "quorvane/dat/normal_gen.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

namespace quorvane {
namespace {

// Images this small in either direction are blurred before differentiating.
constexpr std::uint32_t BLUR_MAX_SIDE = 64;
// Slopes steeper than 1 are shortened to this length.
constexpr float MAX_SLOPE = 0.999f;

// The pixel count of a width x height image, when `rgba` holds all of it.
std::optional<std::size_t> pixel_count(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                       std::uint32_t height) {
  const std::uint64_t n = static_cast<std::uint64_t>(width) * height;
  if (n == 0 || n > std::numeric_limits<std::size_t>::max() / 4 || rgba.size() / 4 < n)
    return std::nullopt;
  return static_cast<std::size_t>(n);
}

// Per-channel luma terms, so a pixel's brightness is three lookups and two adds.
struct LumaTables {
  std::array<float, 256> r, g, b;
  LumaTables() {
    for (int v = 0; v < 256; ++v) {
      const float unit = static_cast<float>(v) / 255.0f;
      r[v] = unit * 0.299f;
      g[v] = unit * 0.587f;
      b[v] = unit * 0.114f;
    }
  }
};

// Brightness of every pixel, blurred when the image is small.
std::vector<float> luminance(std::span<const std::uint8_t> rgba, std::uint32_t width,
                             std::uint32_t height, std::size_t n) {
  static const LumaTables tables;
  std::vector<float> lum(n);
  const std::uint8_t* p = rgba.data();
  for (std::size_t i = 0; i < n; ++i, p += 4)
    lum[i] = tables.r[p[0]] + tables.g[p[1]] + tables.b[p[2]];
  if (width <= BLUR_MAX_SIDE || height <= BLUR_MAX_SIDE) return gaussian_blur_3x3(lum, width, height);
  return lum;
}

// Unnormalised horizontal and vertical Sobel sums of one row, edges clamped.
// up, mid and down are the rows above, at and below (clamped to the image).
void sobel_row(const float* up, const float* mid, const float* down, std::uint32_t width,
               float* gx, float* gy) {
  const auto at = [&](std::uint32_t xm, std::uint32_t x, std::uint32_t xp) {
    gx[x] = (up[xp] + 2.0f * mid[xp] + down[xp]) - (up[xm] + 2.0f * mid[xm] + down[xm]);
    gy[x] = (down[xm] + 2.0f * down[x] + down[xp]) - (up[xm] + 2.0f * up[x] + up[xp]);
  };
  const std::uint32_t last = width - 1;
  at(0, 0, std::min(1u, last));
  for (std::uint32_t x = 1; x < last; ++x) at(x - 1, x, x + 1);
  if (last > 0) at(last - 1, last, last);
}

// Calls row_fn(y, gx, gy) with the Sobel sums of every row, top to bottom.
template <class RowFn>
void for_each_gradient_row(const std::vector<float>& lum, std::uint32_t width,
                           std::uint32_t height, RowFn&& row_fn) {
  std::vector<float> gx(width), gy(width);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::size_t up = y == 0 ? 0 : y - 1;
    const std::size_t down = y + 1 == height ? y : y + 1;
    sobel_row(&lum[up * width], &lum[static_cast<std::size_t>(y) * width], &lum[down * width],
              width, gx.data(), gy.data());
    row_fn(y, gx.data(), gy.data());
  }
}

// round(v) with halves away from zero, clamped to 0..255; NaN gives 0.
// Written without branches so that whole rows convert in vector registers.
std::int32_t to_byte_value(float v) {
  const float clamped = std::min(std::max(0.0f, v), 255.0f);  // max(0, NaN) is 0
  const auto whole = static_cast<std::int32_t>(clamped);
  const float fraction = clamped - static_cast<float>(whole);
  return whole + (fraction >= 0.5f ? 1 : 0);
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(to_byte_value(v)); }

// Encoded normal channels of one row, before interleaving into RGB bytes.
struct NormalRow {
  std::vector<std::int32_t> x, y, z;
  explicit NormalRow(std::uint32_t width) : x(width), y(width), z(width) {}
};

// The normal of each pixel of a row from its Sobel sums. Branch-free, so the
// loop runs in vector registers.
void encode_normal_row(const float* gx, const float* gy, std::uint32_t width, float strength,
                       NormalRow& row) {
  for (std::uint32_t i = 0; i < width; ++i) {
    float nx = -gx[i] * strength;
    float ny = -gy[i] * strength;
    const float slope2 = nx * nx + ny * ny;
    // Both factors are computed so the choice needs no branch; multiplying
    // by exactly 1 leaves gentle slopes untouched.
    const float shortened = MAX_SLOPE / std::sqrt(slope2);
    const float shorten = slope2 > 1.0f ? shortened : 1.0f;
    nx *= shorten;
    ny *= shorten;
    const float nz = std::sqrt(std::max(0.0f, 1.0f - nx * nx - ny * ny));
    row.x[i] = to_byte_value((nx + 1.0f) * 0.5f * 255.0f);
    row.y[i] = to_byte_value((ny + 1.0f) * 0.5f * 255.0f);
    row.z[i] = to_byte_value(nz * 255.0f);
  }
}

}  // namespace

std::vector<float> gaussian_blur_3x3(std::span<const float> values, std::uint32_t width,
                                     std::uint32_t height) {
  const std::uint64_t n = static_cast<std::uint64_t>(width) * height;
  if (n == 0 || values.size() < n) return {};
  std::vector<float> out(static_cast<std::size_t>(n));
  const std::uint32_t last = width - 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    const float* up = &values[static_cast<std::size_t>(y == 0 ? 0 : y - 1) * width];
    const float* mid = &values[static_cast<std::size_t>(y) * width];
    const float* down = &values[static_cast<std::size_t>(y + 1 == height ? y : y + 1) * width];
    float* row = &out[static_cast<std::size_t>(y) * width];
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t xm = x == 0 ? 0 : x - 1;
      const std::uint32_t xp = x == last ? x : x + 1;
      const float sum = up[xm] + 2.0f * up[x] + up[xp] + 2.0f * mid[xm] + 4.0f * mid[x] +
                        2.0f * mid[xp] + down[xm] + 2.0f * down[x] + down[xp];
      row[x] = sum * 0.0625f;
    }
  }
  return out;
}

std::vector<std::uint8_t> normal_from_luminance(std::span<const std::uint8_t> rgba,
                                                std::uint32_t width, std::uint32_t height,
                                                float strength) {
  const auto n = pixel_count(rgba, width, height);
  if (!n) return {};
  const std::vector<float> lum = luminance(rgba, width, height, *n);
  std::vector<std::uint8_t> out(3 * *n);
  NormalRow row(width);
  for_each_gradient_row(lum, width, height, [&](std::uint32_t y, const float* gx, const float* gy) {
    encode_normal_row(gx, gy, width, strength, row);
    std::uint8_t* px = &out[static_cast<std::size_t>(y) * width * 3];
    for (std::uint32_t x = 0; x < width; ++x, px += 3) {
      px[0] = static_cast<std::uint8_t>(row.x[x]);
      px[1] = static_cast<std::uint8_t>(row.y[x]);
      px[2] = static_cast<std::uint8_t>(row.z[x]);
    }
  });
  return out;
}

std::vector<std::uint8_t> height_from_luminance(std::span<const std::uint8_t> rgba,
                                                std::uint32_t width, std::uint32_t height,
                                                float strength) {
  const auto n = pixel_count(rgba, width, height);
  if (!n) return {};
  const std::vector<float> lum = luminance(rgba, width, height, *n);
  std::vector<float> heights(*n);
  for_each_gradient_row(lum, width, height, [&](std::uint32_t y, const float* gx, const float*) {
    float* row = &heights[static_cast<std::size_t>(y) * width];
    float h = 0.0f;
    row[0] = h;
    for (std::uint32_t x = 1; x < width; ++x) {
      h += gx[x] * strength;
      row[x] = h;
    }
  });

  float lowest = std::numeric_limits<float>::infinity();
  float highest = -std::numeric_limits<float>::infinity();
  for (const float h : heights) {
    lowest = std::min(lowest, h);
    highest = std::max(highest, h);
  }
  const float range = highest - lowest;
  if (!std::isfinite(range) || std::fabs(range) < 0.000001f) return {};

  std::vector<std::uint8_t> out(*n);
  for (std::size_t i = 0; i < *n; ++i) out[i] = to_byte((heights[i] - lowest) / range * 255.0f);
  return out;
}

}  // namespace quorvane
