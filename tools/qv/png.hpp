#pragma once
// PNG encoding of qv export: 8-bit grey, RGB or RGBA images, rows top to bottom.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qv {

/// The channels of each pixel, one byte each.
enum class PngChannels : std::uint32_t { Grey = 1, Rgb = 3, Rgba = 4 };

/// Encodes a width x height image as PNG. `pixels` holds at least
/// width * height * channels bytes. Fails (ToolError starting with `label`)
/// for an empty image or too few pixels.
std::vector<std::uint8_t> encode_png(std::string_view label, std::uint32_t width, std::uint32_t height,
                                     PngChannels channels, std::span<const std::uint8_t> pixels);

}  // namespace qv
