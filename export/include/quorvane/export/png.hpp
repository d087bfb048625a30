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

/// How hard PNG encoding works at making files small.
struct PngOptions {
  /// The default, the fastest: on a world's textures, smaller files than
  /// libpng's defaults (zlib level 6) in a sixth of the time. Higher levels
  /// save a tenth (2) to a fifth (12) more for 1.25x to 26x the time.
  static constexpr int DEFAULT_LEVEL = 1;
  /// The highest level, the smallest files.
  static constexpr int MAX_LEVEL = 12;
  /// Deflate effort, 0 (stored, no compression) to 12 (smallest, slowest);
  /// 1 to 9 match zlib's scale.
  int level = DEFAULT_LEVEL;
};

/// Encodes a width x height image as PNG: the rows are either stored
/// unfiltered or each given the filter whose output has the smallest sum of
/// magnitudes (the usual adaptive choice), whichever compresses a sample of
/// them smaller, and go into one zlib stream compressed at `options.level`.
/// `pixels` holds at least width * height * channels bytes; extra bytes
/// are ignored.
///
/// Fails with DatError::Other for an empty image ("cannot encode an empty
/// image (0 x 4)"), an image too large for PNG, too few pixels, or a level
/// outside 0 to 12.
Result<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height, PngChannels channels,
                                             std::span<const std::uint8_t> pixels, const PngOptions& options = {});

}  // namespace quorvane
