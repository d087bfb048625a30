#pragma once
// Height and normal maps derived from an image's brightness, for renderers
// that want relief from colour-only textures.
//
// Input images are RGBA8: 4 bytes per pixel (R, G, B, A), rows top to bottom;
// alpha is ignored and bytes past width * height * 4 are ignored. Brightness
// is the BT.601 luma 0.299 R + 0.587 G + 0.114 B of each pixel in 0..1.
// Pixels outside the image take the value of the nearest edge pixel (rows and
// columns clamped independently). Images of at most 64 pixels in either
// direction are blurred with gaussian_blur_3x3 before differentiating.
//
// None of these fail: input that cannot give a meaningful map (a zero width
// or height, fewer than width * height * 4 bytes) yields an empty list.

#include <cstdint>
#include <span>
#include <vector>

namespace quorvane {

/// The 3 x 3 binomial blur (1 2 1 / 2 4 2 / 1 2 1, times 1/16) of a row-major
/// width x height list of floats, edges clamped. Returns a list of the same
/// size; empty when width or height is 0 or `values` holds fewer than
/// width * height entries (entries beyond that are ignored).
std::vector<float> gaussian_blur_3x3(std::span<const float> values, std::uint32_t width,
                                     std::uint32_t height);

/// Normal map of an RGBA8 image: 3 bytes per pixel (x, y, z), x and y stored
/// as round((v + 1) / 2 * 255), z as round(z * 255), rounding half away from
/// zero. The slope is the Sobel gradient of brightness times `strength`;
/// slopes steeper than 1 are shortened to 0.999 so z never reaches 0. A flat
/// image gives (128, 128, 255) everywhere; brightness rising to the right
/// gives x below 128, rising downwards gives y below 128.
/// Returns an empty list for unusable input (see above).
std::vector<std::uint8_t> normal_from_luminance(std::span<const std::uint8_t> rgba,
                                                std::uint32_t width, std::uint32_t height,
                                                float strength);

/// Height map of an RGBA8 image: 1 byte per pixel, 0 the lowest point and 255
/// the highest. Each row is integrated separately from the horizontal Sobel
/// gradient times `strength`, starting at 0 in the first column; the result
/// is normalised over the whole image. Returns an empty list for unusable
/// input and when the heights span less than 0.000001 or a non-finite range
/// (a constant image, an image one pixel wide).
std::vector<std::uint8_t> height_from_luminance(std::span<const std::uint8_t> rgba,
                                                std::uint32_t width, std::uint32_t height,
                                                float strength);

}  // namespace quorvane
