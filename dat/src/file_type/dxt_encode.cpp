// DXT1, DXT3 and DXT5 block compression, fitted to this library's own
// decoder: every candidate is scored by the exact colours the decoder makes
// of it (its channel expansion and its truncating thirds), not by an ideal
// palette, so the error chosen here is the error a reader sees.
//
// A colour block is found in three steps, the first two as the usual range
// fit does them:
//  1. the block's principal axis (power iteration on the covariance of its
//     colours) and the extreme projections on it give two end colours;
//  2. each pixel takes its nearest palette entry, and the end colours are
//     solved again by least squares for those choices (twice);
//  3. each of the six 5/6-bit end channels is nudged by one step either way
//     while that lowers the block's error.
// The error is the sum of squared R, G, B differences, all channels alike.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "quorvane/dat/binary.hpp"
#include "quorvane/dat/file_type/dxt.hpp"

namespace quorvane {

namespace dxt_encoder {
namespace {

template <class T>
void store_le(std::uint8_t* out, T value) {
  std::memcpy(out, &value, sizeof value);  // the host is little-endian
}

// The 5-bit and 6-bit codes whose expansion lies nearest each 8-bit value.
template <unsigned BITS>
constexpr std::array<std::uint8_t, 256> nearest_code_table() {
  std::array<std::uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    int best = 0, best_error = 1 << 20;
    for (int q = 0; q < (1 << BITS); ++q) {
      const int e = (BITS == 5 ? expand5(static_cast<std::uint32_t>(q)) : expand6(static_cast<std::uint32_t>(q))) - v;
      if (e * e < best_error) best_error = e * e, best = q;
    }
    table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(best);
  }
  return table;
}
constexpr auto NEAREST5 = nearest_code_table<5>();
constexpr auto NEAREST6 = nearest_code_table<6>();

struct Colour {
  int c[3];
};

// An end colour as its three codes (5, 6, 5 bits).
struct Codes {
  int c[3];
  std::uint16_t word() const {
    return static_cast<std::uint16_t>((c[0] << 11) | (c[1] << 5) | c[2]);
  }
  Colour expanded() const {
    return {{expand5(static_cast<std::uint32_t>(c[0])), expand6(static_cast<std::uint32_t>(c[1])),
             expand5(static_cast<std::uint32_t>(c[2]))}};
  }
};

int clamp_channel(float v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); }

Codes quantize(const float (&v)[3]) {
  return {{NEAREST5[static_cast<std::size_t>(clamp_channel(v[0]))], NEAREST6[static_cast<std::size_t>(clamp_channel(v[1]))],
           NEAREST5[static_cast<std::size_t>(clamp_channel(v[2]))]}};
}

// The pixels of one block that the colour fit serves: their colours, and
// for each of the 16 slots whether it takes part.
struct ColourBlock {
  Colour px[16];
  bool used[16];
  int count = 0;
};

// A candidate pair of end colours with its error and index word.
struct Fit {
  Codes a, b;
  int error = 0x7FFFFFFF;
  std::uint32_t indices = 0;
};

// The colours the decoder makes of (a, b): the thirds for four colours,
// the midpoint for three (index 3, transparent, is never chosen here).
int block_palette(const Codes& a, const Codes& b, bool three, Colour (&pal)[4]) {
  const Colour x = a.expanded(), y = b.expanded();
  pal[0] = x;
  pal[1] = y;
  for (int ch = 0; ch < 3; ++ch) {
    if (three) {
      pal[2].c[ch] = (x.c[ch] + y.c[ch]) / 2;
    } else {
      pal[2].c[ch] = (2 * x.c[ch] + y.c[ch]) / 3;
      pal[3].c[ch] = (x.c[ch] + 2 * y.c[ch]) / 3;
    }
  }
  return three ? 3 : 4;
}

void score(const ColourBlock& block, bool three, Fit& fit) {
  Colour pal[4];
  const int entries = block_palette(fit.a, fit.b, three, pal);
  int total = 0;
  std::uint32_t indices = 0;
  for (int p = 0; p < 16; ++p) {
    if (!block.used[p]) continue;
    int best = 0, best_error = 0x7FFFFFFF;
    for (int k = 0; k < entries; ++k) {
      const int dr = block.px[p].c[0] - pal[k].c[0], dg = block.px[p].c[1] - pal[k].c[1],
                db = block.px[p].c[2] - pal[k].c[2];
      const int e = dr * dr + dg * dg + db * db;
      if (e < best_error) best_error = e, best = k;
    }
    total += best_error;
    indices |= static_cast<std::uint32_t>(best) << (2 * p);
  }
  fit.error = total;
  fit.indices = indices;
}

// End colours from the extremes of the block along its principal axis.
Fit range_fit(const ColourBlock& block) {
  float mean[3] = {0, 0, 0};
  for (int p = 0; p < 16; ++p)
    if (block.used[p])
      for (int ch = 0; ch < 3; ++ch) mean[ch] += static_cast<float>(block.px[p].c[ch]);
  for (float& m : mean) m /= static_cast<float>(block.count);
  float cov[6] = {0, 0, 0, 0, 0, 0};  // xx xy xz yy yz zz
  for (int p = 0; p < 16; ++p) {
    if (!block.used[p]) continue;
    const float d[3] = {block.px[p].c[0] - mean[0], block.px[p].c[1] - mean[1], block.px[p].c[2] - mean[2]};
    cov[0] += d[0] * d[0], cov[1] += d[0] * d[1], cov[2] += d[0] * d[2];
    cov[3] += d[1] * d[1], cov[4] += d[1] * d[2], cov[5] += d[2] * d[2];
  }
  float axis[3] = {1, 1, 1};
  for (int i = 0; i < 8; ++i) {
    const float n[3] = {cov[0] * axis[0] + cov[1] * axis[1] + cov[2] * axis[2],
                        cov[1] * axis[0] + cov[3] * axis[1] + cov[4] * axis[2],
                        cov[2] * axis[0] + cov[4] * axis[1] + cov[5] * axis[2]};
    const float largest = std::max({std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])});
    if (largest <= 0.0f) break;
    for (int ch = 0; ch < 3; ++ch) axis[ch] = n[ch] / largest;
  }
  float low = 1e30f, high = -1e30f;
  for (int p = 0; p < 16; ++p) {
    if (!block.used[p]) continue;
    float t = 0;
    for (int ch = 0; ch < 3; ++ch) t += (static_cast<float>(block.px[p].c[ch]) - mean[ch]) * axis[ch];
    low = std::min(low, t), high = std::max(high, t);
  }
  const float norm = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
  float a[3], b[3];
  for (int ch = 0; ch < 3; ++ch) {
    a[ch] = mean[ch] + axis[ch] * high / norm;
    b[ch] = mean[ch] + axis[ch] * low / norm;
  }
  return {quantize(a), quantize(b)};
}

// The end colours that best reproduce the block for the index choices of
// `fit`, by least squares; false when the choices do not determine them.
bool least_squares(const ColourBlock& block, bool three, const Fit& fit, Fit& out) {
  static constexpr float W4[4][2] = {{1, 0}, {0, 1}, {2.0f / 3, 1.0f / 3}, {1.0f / 3, 2.0f / 3}};
  static constexpr float W3[4][2] = {{1, 0}, {0, 1}, {0.5f, 0.5f}, {0, 0}};
  const auto& w = three ? W3 : W4;
  float aa = 0, ab = 0, bb = 0, ax[3] = {0, 0, 0}, bx[3] = {0, 0, 0};
  for (int p = 0; p < 16; ++p) {
    if (!block.used[p]) continue;
    const auto k = (fit.indices >> (2 * p)) & 3;
    const float wa = w[k][0], wb = w[k][1];
    aa += wa * wa, ab += wa * wb, bb += wb * wb;
    for (int ch = 0; ch < 3; ++ch) {
      ax[ch] += wa * static_cast<float>(block.px[p].c[ch]);
      bx[ch] += wb * static_cast<float>(block.px[p].c[ch]);
    }
  }
  const float det = aa * bb - ab * ab;
  if (std::fabs(det) < 1e-6f) return false;
  float a[3], b[3];
  for (int ch = 0; ch < 3; ++ch) {
    a[ch] = (bb * ax[ch] - ab * bx[ch]) / det;
    b[ch] = (aa * bx[ch] - ab * ax[ch]) / det;
  }
  out = {quantize(a), quantize(b)};
  return true;
}

Fit fit_colours(const ColourBlock& block, bool three) {
  Fit best = range_fit(block);
  score(block, three, best);
  for (int round = 0; round < 2 && best.error > 0; ++round) {
    Fit next;
    if (!least_squares(block, three, best, next)) break;
    score(block, three, next);
    if (next.error >= best.error) break;
    best = next;
  }
  static constexpr int LIMIT[3] = {31, 63, 31};
  for (bool improved = true; improved && best.error > 0;) {
    improved = false;
    for (int end = 0; end < 2; ++end) {
      for (int ch = 0; ch < 3; ++ch) {
        for (const int step : {-1, 1}) {
          Fit trial = best;
          int& code = (end == 0 ? trial.a : trial.b).c[ch];
          code += step;
          if (code < 0 || code > LIMIT[ch]) continue;
          score(block, three, trial);
          if (trial.error < best.error) best = trial, improved = true;
        }
      }
    }
  }
  return best;
}

// Swaps the ends of a fit and renumbers its indices to match: 0 and 1
// trade places, and so do the two thirds (2 and 3) of a four-colour block.
void swap_ends(Fit& fit, bool three, const ColourBlock& block) {
  std::swap(fit.a, fit.b);
  std::uint32_t swapped = 0;
  for (int p = 0; p < 16; ++p) {
    if (!block.used[p]) continue;
    auto k = (fit.indices >> (2 * p)) & 3;
    if (k < 2) k ^= 1;
    else if (!three) k ^= 1;  // 2 <-> 3
    swapped |= k << (2 * p);
  }
  fit.indices = swapped;
}

void store_colour_block(std::uint8_t* out, std::uint16_t c0, std::uint16_t c1, std::uint32_t indices) {
  store_le<std::uint16_t>(out, c0);
  store_le<std::uint16_t>(out + 2, c1);
  store_le<std::uint32_t>(out + 4, indices);
}

// A four-colour block (DXT3 and DXT5 always decode four colours, whatever
// the order of the ends). Every pixel of the block takes part.
void encode_four_colour(const ColourBlock& block, std::uint8_t* out) {
  const Fit fit = fit_colours(block, false);
  store_colour_block(out, fit.a.word(), fit.b.word(), fit.indices);
}

// A DXT1 colour block: four colours need c0 > c1, so the ends are put in
// that order; a block with a transparent pixel (alpha below 128) uses the
// three-colour rule (c0 <= c1) and index 3 for its transparent pixels.
void encode_dxt1_block(const ColourBlock& block, std::uint16_t transparent, std::uint8_t* out) {
  if (block.count == 0) {  // only transparent pixels
    std::uint32_t indices = 0;
    for (int p = 0; p < 16; ++p)
      if (transparent & (1u << p)) indices |= 3u << (2 * p);
    store_colour_block(out, 0, 0, indices);
    return;
  }
  const bool three = transparent != 0;
  Fit fit = fit_colours(block, three);
  const std::uint16_t wa = fit.a.word(), wb = fit.b.word();
  if (three ? wa > wb : wa < wb) swap_ends(fit, three, block);
  if (!three && fit.a.word() == fit.b.word()) {
    // Equal ends cannot be ordered c0 > c1: decoded as three colours,
    // index 0 still gives the end colour.
    fit.indices = 0;
  }
  std::uint32_t indices = fit.indices;
  for (int p = 0; p < 16; ++p)
    if (transparent & (1u << p)) indices |= 3u << (2 * p);
  store_colour_block(out, fit.a.word(), fit.b.word(), indices);
}

// DXT3 alpha: the 4-bit value nearest each alpha (times 17 when decoded).
void encode_dxt3_alpha(const std::uint8_t* alpha, std::uint8_t* out) {
  std::uint64_t bits = 0;
  for (int p = 0; p < 16; ++p) bits |= static_cast<std::uint64_t>((alpha[p] + 8) / 17) << (4 * p);
  store_le<std::uint64_t>(out, bits);
}

// The DXT5 alphas of ends (a0, a1), as the decoder makes them.
std::array<int, 8> alpha_palette(int a0, int a1) {
  std::array<int, 8> v{a0, a1, 0, 0, 0, 0, 0, 0};
  if (a0 > a1) {
    for (int k = 2; k < 8; ++k) v[static_cast<std::size_t>(k)] = ((8 - k) * a0 + (k - 1) * a1) / 7;
  } else {
    for (int k = 2; k < 6; ++k) v[static_cast<std::size_t>(k)] = ((6 - k) * a0 + (k - 1) * a1) / 5;
    v[6] = 0, v[7] = 255;
  }
  return v;
}

int score_alpha(const std::uint8_t* alpha, const bool* used, int a0, int a1, std::uint64_t& bits) {
  const auto pal = alpha_palette(a0, a1);
  int total = 0;
  bits = 0;
  for (int p = 0; p < 16; ++p) {
    if (!used[p]) continue;
    int best = 0, best_error = 1 << 20;
    for (int k = 0; k < 8; ++k) {
      const int d = alpha[p] - pal[static_cast<std::size_t>(k)];
      if (d * d < best_error) best_error = d * d, best = k;
    }
    total += best_error;
    bits |= static_cast<std::uint64_t>(best) << (3 * p);
  }
  return total;
}

// DXT5 alpha: eight steps between the block's extremes, or six steps
// between its extremes other than 0 and 255 plus exact 0 and 255, whichever
// is nearer; then each end nudged by one while that helps.
void encode_dxt5_alpha(const std::uint8_t* alpha, const bool* used, std::uint8_t* out) {
  int low = 255, high = 0, inner_low = 255, inner_high = 0;
  for (int p = 0; p < 16; ++p) {
    if (!used[p]) continue;
    low = std::min<int>(low, alpha[p]), high = std::max<int>(high, alpha[p]);
    if (alpha[p] != 0 && alpha[p] != 255) inner_low = std::min<int>(inner_low, alpha[p]), inner_high = std::max<int>(inner_high, alpha[p]);
  }
  if (inner_low > inner_high) inner_low = inner_high = low;
  struct Candidate {
    int a0, a1, error;
    std::uint64_t bits;
  };
  auto make = [&](int a0, int a1) {
    Candidate c{a0, a1, 0, 0};
    c.error = score_alpha(alpha, used, a0, a1, c.bits);
    return c;
  };
  Candidate best = make(high, low);
  const Candidate six = make(inner_low, inner_high);
  if (six.error < best.error) best = six;
  for (bool improved = true; improved && best.error > 0;) {
    improved = false;
    for (int end = 0; end < 2; ++end) {
      for (const int step : {-1, 1}) {
        int a0 = best.a0 + (end == 0 ? step : 0), a1 = best.a1 + (end == 1 ? step : 0);
        if (a0 < 0 || a0 > 255 || a1 < 0 || a1 > 255) continue;
        // Keep the mode: the eight-step order stays a0 > a1, the six-step a0 <= a1.
        if ((a0 > a1) != (best.a0 > best.a1)) continue;
        const Candidate trial = make(a0, a1);
        if (trial.error < best.error) best = trial, improved = true;
      }
    }
  }
  out[0] = static_cast<std::uint8_t>(best.a0);
  out[1] = static_cast<std::uint8_t>(best.a1);
  for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<std::uint8_t>(best.bits >> (8 * i));
}

enum class Variant { Dxt1, Dxt3, Dxt5 };

// Gathers block (bx, by) of the image: colours and alphas of the pixels
// inside the image, and which slots those are.
void gather(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, std::uint32_t bx,
            std::uint32_t by, Colour (&px)[16], std::uint8_t (&alpha)[16], bool (&inside)[16]) {
  for (std::uint32_t row = 0; row < 4; ++row) {
    for (std::uint32_t col = 0; col < 4; ++col) {
      const std::size_t p = row * 4 + col;
      const std::uint32_t x = bx * 4 + col, y = by * 4 + row;
      inside[p] = x < width && y < height;
      if (!inside[p]) {
        px[p] = {{0, 0, 0}}, alpha[p] = 0;
        continue;
      }
      const std::uint8_t* s = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      px[p] = {{s[0], s[1], s[2]}};
      alpha[p] = s[3];
    }
  }
}

std::vector<std::uint8_t> compress(Variant variant, std::span<const std::uint8_t> rgba, std::uint32_t width,
                                   std::uint32_t height) {
  const std::size_t block_size = variant == Variant::Dxt1 ? 8 : 16;
  const std::uint32_t blocks_x = (width + 3) / 4, blocks_y = (height + 3) / 4;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(blocks_x) * blocks_y * block_size);
  std::uint8_t* dst = out.data();
  for (std::uint32_t by = 0; by < blocks_y; ++by) {
    for (std::uint32_t bx = 0; bx < blocks_x; ++bx, dst += block_size) {
      ColourBlock block;
      std::uint8_t alpha[16];
      bool inside[16];
      gather(rgba, width, height, bx, by, block.px, alpha, inside);
      std::uint16_t transparent = 0;
      for (int p = 0; p < 16; ++p) {
        const bool clear = variant == Variant::Dxt1 && inside[p] && alpha[p] < 128;
        if (clear) transparent = static_cast<std::uint16_t>(transparent | (1u << p));
        block.used[p] = inside[p] && !clear;
        block.count += block.used[p] ? 1 : 0;
      }
      switch (variant) {
        case Variant::Dxt1: encode_dxt1_block(block, transparent, dst); break;
        case Variant::Dxt3: encode_dxt3_alpha(alpha, dst), encode_four_colour(block, dst + 8); break;
        case Variant::Dxt5: encode_dxt5_alpha(alpha, inside, dst), encode_four_colour(block, dst + 8); break;
      }
    }
  }
  return out;
}

}  // namespace
}  // namespace dxt_encoder

using dxt_encoder::Variant;

std::optional<std::vector<std::uint8_t>> compress_dxt1(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                       std::uint32_t height) {
  const auto bytes = rgba8_byte_count(width, height);
  if (!bytes || rgba.size() != *bytes) return std::nullopt;
  return dxt_encoder::compress(Variant::Dxt1, rgba, width, height);
}
std::optional<std::vector<std::uint8_t>> compress_dxt3(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                       std::uint32_t height) {
  const auto bytes = rgba8_byte_count(width, height);
  if (!bytes || rgba.size() != *bytes) return std::nullopt;
  return dxt_encoder::compress(Variant::Dxt3, rgba, width, height);
}
std::optional<std::vector<std::uint8_t>> compress_dxt5(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                       std::uint32_t height) {
  const auto bytes = rgba8_byte_count(width, height);
  if (!bytes || rgba.size() != *bytes) return std::nullopt;
  return dxt_encoder::compress(Variant::Dxt5, rgba, width, height);
}

}  // namespace quorvane
