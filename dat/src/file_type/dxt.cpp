/*
 * Decodes DXT1, DXT3 and DXT5 block-compressed images into tightly packed RGBA8 pixels. Each
 * format is a small struct with a block size and a decode method that writes one 4 x 4 block at a
 * given row stride. The decompress template walks the block grid once, writing whole blocks
 * straight into the image and edge blocks through a scratch buffer. Colour endpoints are 5:6:5 and
 * are widened through two lookup tables built at compile time. Short data leaves the remaining
 * pixels zero, and only a size that cannot be represented yields nullopt.
 */
#include "quorvane/dat/file_type/dxt.hpp"

#include "quorvane/dat/binary.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace quorvane {

namespace {

// Built at compile time from expand5 and expand6 for every 5-bit and 6-bit value, so block
// decoding needs only table reads.
constexpr auto EXPAND5_TABLE = [] {
  std::array<std::uint8_t, 32> t{};
  for (std::uint32_t x = 0; x < t.size(); ++x) t[x] = expand5(x);
  return t;
}();
constexpr auto EXPAND6_TABLE = [] {
  std::array<std::uint8_t, 64> t{};
  for (std::uint32_t x = 0; x < t.size(); ++x) t[x] = expand6(x);
  return t;
}();

// One RGBA8 pixel as a little-endian word: R in the low byte, A in the high.
constexpr std::uint32_t pack_rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

struct Rgb {
  std::uint32_t r, g, b;
};

inline Rgb expand565(std::uint16_t c) {
  // Bits 15 to 11 hold red, 10 to 5 green and 4 to 0 blue.
  return {EXPAND5_TABLE[c >> 11], EXPAND6_TABLE[(c >> 5) & 0x3F], EXPAND5_TABLE[c & 0x1F]};
}

// The four colours of a colour block (8 bytes: c0, c1, index word), each
// with alpha `opaque`. With `three_colour` index 2 is the midpoint and
// index 3 transparent black; otherwise indices 2 and 3 are the thirds.
inline std::array<std::uint32_t, 4> colour_palette(std::uint16_t c0, std::uint16_t c1, bool three_colour) {
  const Rgb a = expand565(c0);
  const Rgb b = expand565(c1);
  std::array<std::uint32_t, 4> pal{};
  pal[0] = pack_rgba(a.r, a.g, a.b, 255);
  pal[1] = pack_rgba(b.r, b.g, b.b, 255);
  if (three_colour) {
    // Division truncates. Example: red endpoints 255 and 0 give 127 as the midpoint, and 170 and
    // 85 as the thirds.
    pal[2] = pack_rgba((a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2, 255);
    pal[3] = 0;
  } else {
    pal[2] = pack_rgba((2 * a.r + b.r) / 3, (2 * a.g + b.g) / 3, (2 * a.b + b.b) / 3, 255);
    pal[3] = pack_rgba((a.r + 2 * b.r) / 3, (a.g + 2 * b.g) / 3, (a.b + 2 * b.b) / 3, 255);
  }
  return pal;
}

constexpr std::uint32_t RGB_MASK = 0x00FFFFFFu;

// DXT1: one colour block; c0 <= c1 selects the three-colour rule.
struct Dxt1Block {
  static constexpr std::size_t SIZE = 8;
  static void decode(const std::uint8_t* block, std::uint8_t* out, std::size_t stride) {
    const std::uint16_t c0 = load_le<std::uint16_t>(block);
    const std::uint16_t c1 = load_le<std::uint16_t>(block + 2);
    // Equal endpoints also select the three-colour rule, so in that case index 3 decodes as
    // transparent black.
    const auto pal = colour_palette(c0, c1, c0 <= c1);
    const std::uint32_t indices = load_le<std::uint32_t>(block + 4);
    for (unsigned row = 0; row < 4; ++row, out += stride) {
      // Each byte of the index word is one row, two bits per pixel, with the leftmost pixel in the
      // lowest bits; the four pixels are copied into the row as 16 bytes.
      const std::uint32_t bits = indices >> (8 * row);
      const std::uint32_t quad[4] = {pal[bits & 3], pal[(bits >> 2) & 3], pal[(bits >> 4) & 3], pal[(bits >> 6) & 3]};
      std::memcpy(out, quad, sizeof quad);
    }
  }
};

// DXT3: sixteen 4-bit alphas (low nibble first), then a four-colour block.
struct Dxt3Block {
  static constexpr std::size_t SIZE = 16;
  static void decode(const std::uint8_t* block, std::uint8_t* out, std::size_t stride) {
    const std::uint64_t alphas = load_le<std::uint64_t>(block);
    auto pal = colour_palette(load_le<std::uint16_t>(block + 8), load_le<std::uint16_t>(block + 10), false);
    // Alpha is cleared from the palette so each pixel's own alpha can be ORed into the top byte.
    // DXT3 and DXT5 always use the four-colour rule, whatever the order of the endpoints.
    for (auto& c : pal) c &= RGB_MASK;
    const std::uint32_t indices = load_le<std::uint32_t>(block + 12);
    for (unsigned row = 0; row < 4; ++row, out += stride) {
      const std::uint32_t bits = indices >> (8 * row);
      // Each row takes 16 bits of alpha, four nibbles; multiplying a nibble by 17 spreads 0 to 15
      // across 0 to 255, so 0xF gives 255 and 0x8 gives 136.
      const auto a = static_cast<std::uint32_t>(alphas >> (16 * row));
      const std::uint32_t quad[4] = {
          pal[bits & 3] | ((a & 0xF) * 17) << 24, pal[(bits >> 2) & 3] | ((a >> 4 & 0xF) * 17) << 24,
          pal[(bits >> 4) & 3] | ((a >> 8 & 0xF) * 17) << 24, pal[(bits >> 6) & 3] | ((a >> 12 & 0xF) * 17) << 24};
      std::memcpy(out, quad, sizeof quad);
    }
  }
};

// DXT5: two alpha end points and sixteen 3-bit alpha indices, then a
// four-colour block.
struct Dxt5Block {
  static constexpr std::size_t SIZE = 16;
  static void decode(const std::uint8_t* block, std::uint8_t* out, std::size_t stride) {
    const std::uint32_t a0 = block[0];
    const std::uint32_t a1 = block[1];
    std::array<std::uint32_t, 8> alpha{};
    alpha[0] = a0 << 24;
    alpha[1] = a1 << 24;
    if (a0 > a1) {
      // Example with a0 = 200 and a1 = 60: alpha[2] is (6 * 200 + 60) / 7 = 180. When a0 <= a1,
      // only four values are interpolated in fifths, and indices 6 and 7 are fixed at 0 and 255.
      for (std::uint32_t k = 2; k < 8; ++k) alpha[k] = (((8 - k) * a0 + (k - 1) * a1) / 7) << 24;
    } else {
      for (std::uint32_t k = 2; k < 6; ++k) alpha[k] = (((6 - k) * a0 + (k - 1) * a1) / 5) << 24;
      alpha[6] = 0;
      alpha[7] = 255u << 24;
    }
    // The 48 index bits give 12 bits per row, three bits per pixel.
    const std::uint64_t alpha_indices = load_le<std::uint64_t>(block) >> 16;  // bytes 2-7
    auto pal = colour_palette(load_le<std::uint16_t>(block + 8), load_le<std::uint16_t>(block + 10), false);
    for (auto& c : pal) c &= RGB_MASK;
    const std::uint32_t indices = load_le<std::uint32_t>(block + 12);
    for (unsigned row = 0; row < 4; ++row, out += stride) {
      const std::uint32_t bits = indices >> (8 * row);
      const auto a = static_cast<std::uint32_t>(alpha_indices >> (12 * row));
      const std::uint32_t quad[4] = {pal[bits & 3] | alpha[a & 7], pal[(bits >> 2) & 3] | alpha[(a >> 3) & 7],
                                     pal[(bits >> 4) & 3] | alpha[(a >> 6) & 7],
                                     pal[(bits >> 6) & 3] | alpha[(a >> 9) & 7]};
      std::memcpy(out, quad, sizeof quad);
    }
  }
};

// The block walk shared by the three formats: blocks row by row, each
// decoded straight into the image, or for a block that crosses the right
// or bottom edge into a 4 x 4 scratch block whose visible part is copied.
template <class Block>
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> data,
                                                    std::uint32_t width, std::uint32_t height) {
  // A zero width or height returns an empty buffer, not nullopt.
  const auto byte_count = rgba8_byte_count(width, height);
  if (!byte_count) return std::nullopt;
  std::vector<std::uint8_t> out(*byte_count);
  if (width == 0 || height == 0) return out;

  const std::uint64_t blocks_x = (std::uint64_t{width} + 3) / 4;
  const std::uint64_t blocks_y = (std::uint64_t{height} + 3) / 4;
  // Only whole blocks present in the data are decoded, and a trailing partial block is ignored.
  // Example: a 10 x 6 image needs 3 x 2 = 6 blocks, but 40 bytes of DXT1 data hold only 5, so the
  // last block stays all zero.
  std::uint64_t blocks_left = std::min<std::uint64_t>(blocks_x * blocks_y, data.size() / Block::SIZE);
  const std::uint8_t* block = data.data();
  const std::size_t row_bytes = std::size_t{width} * 4;

  std::uint8_t scratch[64];
  for (std::uint64_t by = 0; by < blocks_y; ++by) {
    const std::uint64_t y0 = by * 4;
    // The bottom block row may be short: a height of 6 gives rows of 4 and then 2.
    const auto rows = static_cast<std::size_t>(std::min<std::uint64_t>(4, height - y0));
    std::uint8_t* block_row = out.data() + static_cast<std::size_t>(y0) * row_bytes;
    for (std::uint64_t bx = 0; bx < blocks_x; ++bx, block += Block::SIZE) {
      if (blocks_left-- == 0) return out;
      const std::uint64_t x0 = bx * 4;
      std::uint8_t* dst = block_row + static_cast<std::size_t>(x0) * 4;
      // Edge blocks decode at a 16-byte stride into scratch, and only their visible rows and
      // columns are copied, so no write goes past the image edge.
      if (rows == 4 && x0 + 4 <= width) {
        Block::decode(block, dst, row_bytes);
      } else {
        Block::decode(block, scratch, 16);
        const auto columns = static_cast<std::size_t>(std::min<std::uint64_t>(4, width - x0));
        for (std::size_t row = 0; row < rows; ++row) std::memcpy(dst + row * row_bytes, scratch + 16 * row, columns * 4);
      }
    }
  }
  return out;
}

}  // namespace

// Returns the byte size of a width x height RGBA8 image, or nullopt when that size exceeds the
// ptrdiff_t maximum. Example: 65536 x 65536 is 2^32 pixels, or 2^34 bytes, and fits on a 64-bit
// target.
std::optional<std::size_t> rgba8_byte_count(std::uint32_t width, std::uint32_t height) {
  // width * height fits in 64 bits; the factor 4 may not.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  constexpr std::uint64_t max_bytes = std::numeric_limits<std::ptrdiff_t>::max();
  if (pixels > max_bytes / 4) return std::nullopt;
  return static_cast<std::size_t>(pixels * 4);
}

std::optional<std::vector<std::uint8_t>> decompress_dxt1(std::span<const std::uint8_t> data,
                                                         std::uint32_t width, std::uint32_t height) {
  // Each public entry point differs only in the block struct it hands to decompress.
  return decompress<Dxt1Block>(data, width, height);
}

std::optional<std::vector<std::uint8_t>> decompress_dxt3(std::span<const std::uint8_t> data,
                                                         std::uint32_t width, std::uint32_t height) {
  return decompress<Dxt3Block>(data, width, height);
}

std::optional<std::vector<std::uint8_t>> decompress_dxt5(std::span<const std::uint8_t> data,
                                                         std::uint32_t width, std::uint32_t height) {
  return decompress<Dxt5Block>(data, width, height);
}

}  // namespace quorvane
