#pragma once
// DXT1, DXT3 and DXT5 (BC1, BC2, BC3) block decompression into 8-bit RGBA,
// and compression back.
//
// The image is covered by 4 x 4 blocks, left to right then top to bottom;
// a DXT1 block is 8 bytes (one colour block), DXT3 and DXT5 blocks are 16
// bytes (8 bytes of alpha, then a colour block). Output pixel (x, y) sits at
// byte (y * width + x) * 4, bytes R, G, B, A.
//
// The decoders never read past `data`: decoding stops at the first block
// that does not fit, and every pixel not yet written stays (0, 0, 0, 0).
// Pixels of partial blocks beyond the right or bottom edge are skipped.
// Safe on untrusted input.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvane {

/// The byte count of a width x height RGBA8 image, or none when it cannot
/// be represented (it overflows, or exceeds the largest possible buffer).
std::optional<std::size_t> rgba8_byte_count(std::uint32_t width, std::uint32_t height);

/// 5-bit and 6-bit channel expansion to 8 bits, with this library's
/// rounding: t = x * 255 + 16, (t + (t >> 5)) >> 5 for 5 bits, and
/// t = x * 255 + 32, (t + (t >> 6)) >> 6 for 6 bits.
constexpr std::uint8_t expand5(std::uint32_t x) {
  const std::uint32_t t = x * 255 + 16;
  return static_cast<std::uint8_t>((t + (t >> 5)) >> 5);
}
constexpr std::uint8_t expand6(std::uint32_t x) {
  const std::uint32_t t = x * 255 + 32;
  return static_cast<std::uint8_t>((t + (t >> 6)) >> 6);
}

/// Each decoder returns exactly width * height * 4 bytes, or none when that
/// byte count cannot be represented (checked before anything is allocated).
/// Width or height 0 gives an empty list.
///
/// DXT1: c0 > c1 selects four opaque colours; otherwise three opaque colours
/// and index 3 is transparent black.
std::optional<std::vector<std::uint8_t>> decompress_dxt1(std::span<const std::uint8_t> data,
                                                         std::uint32_t width, std::uint32_t height);
/// DXT3: explicit 4-bit alpha (times 17); the colours always use the four-colour rule.
std::optional<std::vector<std::uint8_t>> decompress_dxt3(std::span<const std::uint8_t> data,
                                                         std::uint32_t width, std::uint32_t height);
/// DXT5: interpolated alpha (eight steps when a0 > a1, else six plus 0 and
/// 255); the colours always use the four-colour rule.
std::optional<std::vector<std::uint8_t>> decompress_dxt5(std::span<const std::uint8_t> data,
                                                         std::uint32_t width, std::uint32_t height);

/// Compression of width x height RGBA8 pixels (exactly width * height * 4
/// bytes, else none) into whole blocks: ceil(width / 4) * ceil(height / 4)
/// blocks, the parts of edge blocks outside the image left out of the fit.
/// Each block is fitted to the decoders above, minimising the summed squared
/// R, G, B error of what they give back (channels weighted alike).
///
/// DXT1: a pixel with alpha below 128 becomes transparent black (its block
/// uses three colours); the others are opaque.
std::optional<std::vector<std::uint8_t>> compress_dxt1(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                       std::uint32_t height);
/// DXT3: each alpha rounded to the nearest of its sixteen steps.
std::optional<std::vector<std::uint8_t>> compress_dxt3(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                       std::uint32_t height);
/// DXT5: the alpha ends and mode (eight steps, or six plus 0 and 255) that
/// give the block's alphas back most closely.
std::optional<std::vector<std::uint8_t>> compress_dxt5(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                       std::uint32_t height);

}  // namespace quorvane
