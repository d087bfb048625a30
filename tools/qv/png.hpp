#pragma once
// PNG output of qv export: 8-bit grey, RGB or RGBA images, rows top to bottom.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace qv {

/// The channels of each pixel, one byte each.
enum class PngChannels : std::uint32_t { Grey = 1, Rgb = 3, Rgba = 4 };

/// The PNG file of a width x height image meant for `path` (named in
/// errors). `pixels` holds at least width * height * channels bytes. Fails
/// (ToolError naming the path) for an empty image, too few pixels, or when
/// the encoder fails.
std::vector<std::uint8_t> encode_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                     PngChannels channels, std::span<const std::uint8_t> pixels);

}  // namespace qv
