#pragma once
// Reading a PNG file into RGBA8 pixels (rows top to bottom, bytes R, G, B,
// A), whatever its colour type and bit depth: grey and palette images are
// expanded, 16-bit channels reduced to 8 and a missing alpha made 255.

#include <cstdint>
#include <span>
#include <vector>

#include "quorvane/dat/error.hpp"

namespace quorvane {

/// An image decoded to RGBA8.
struct RgbaImage {
  std::uint32_t width = 0;   ///< pixels per row
  std::uint32_t height = 0;  ///< rows, top first
  std::vector<std::uint8_t> rgba;  ///< width * height * 4 bytes
};

/// The largest image read_png accepts, in pixels (a 16384 x 16384 image):
/// its dimensions are checked before any pixel memory is taken.
inline constexpr std::uint64_t MAX_PNG_PIXELS = std::uint64_t{16384} * 16384;

/// True when `bytes` start with the PNG signature.
bool is_png(std::span<const std::uint8_t> bytes);

/// Decodes a PNG file held in memory. Fails with Other: "not a PNG file",
/// "PNG image of W x H pixels is larger than ...", or the decoder's reason
/// for a damaged file ("PNG: ...").
Result<RgbaImage> read_png(std::span<const std::uint8_t> png);

}  // namespace quorvane
