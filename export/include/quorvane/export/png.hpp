#pragma once
// PNG encoding in memory: 8-bit grey, RGB or RGBA images, rows top to
// bottom, one byte per channel. Nothing is written to disk; the caller
// decides where the bytes go.

#include <cstdint>
#include <span>
#include <vector>

#include "quorvane/dat/error.hpp"

namespace quorvane {

/// The channels of each pixel, one byte each.
enum class PngChannels : std::uint32_t { Grey = 1, Rgb = 3, Rgba = 4 };

/// Encodes a width x height image as PNG (zlib's default compression level,
/// libpng's adaptive row filters). `pixels` holds at least
/// width * height * channels bytes; extra bytes are ignored.
///
/// Fails with DatError::Other for an empty image ("cannot encode an empty
/// image (0 x 4)"), an image too large for PNG, too few pixels, or a
/// failure inside libpng (its text).
Result<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height, PngChannels channels,
                                             std::span<const std::uint8_t> pixels);

}  // namespace quorvane
