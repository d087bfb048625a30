#pragma once
// Surface material classification: colour statistics of a surface's texture
// and a fixed cascade of threshold rules that map them, with the surface's
// type flags, to a material category (for footstep sounds, particles, ...).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorvane {

/// Colour statistics of an RGBA8 image. Channels are byte / 255. The
/// all-zero record stands for an image that cannot be measured.
struct SurfaceStats {
  std::array<float, 3> mean{};     ///< mean red, green, blue, 0..1
  std::array<float, 3> std_dev{};  ///< population standard deviation of red, green, blue
  float luminance = 0.0f;          ///< mean of 0.299 R + 0.587 G + 0.114 B
  float variance = 0.0f;           ///< population variance of that luminance, never negative
  float dominant_hue = 0.0f;       ///< hue of the mean colour in degrees, in [0, 360)
  float saturation = 0.0f;         ///< (max - min) / max of the mean colour, 0..1

  /// Equal when every field is.
  bool operator==(const SurfaceStats&) const = default;
};

/// Material categories with their stable u8 codes. `classify` never returns
/// Cloth, Ice or Brick; they exist for callers' own tables.
enum class SurfaceCategory : std::uint8_t {
  Stone = 0,
  Wood = 1,
  Metal = 2,
  Sand = 3,
  Lava = 4,
  Water = 5,
  Foliage = 6,
  Cloth = 7,
  Dirt = 8,
  Snow = 9,
  Ice = 10,
  Brick = 11,
  Generic = 12,
};

/// The category's u8 code.
constexpr std::uint8_t to_code(SurfaceCategory category) {
  return static_cast<std::uint8_t>(category);
}

/// The category of a u8 code; std::nullopt for codes above 12.
constexpr std::optional<SurfaceCategory> surface_category_from_code(std::uint8_t code) {
  if (code > to_code(SurfaceCategory::Generic)) return std::nullopt;
  return static_cast<SurfaceCategory>(code);
}

/// The category's name as declared ("Stone", "Generic").
std::string_view to_string(SurfaceCategory category);

/// Statistics of a width x height RGBA8 image (alpha ignored, bytes past
/// width * height * 4 ignored), summed in double precision over two passes.
/// Returns the all-zero record when the image is empty, its byte size
/// overflows, or `rgba` holds fewer than width * height * 4 bytes.
SurfaceStats compute_stats(std::span<const std::uint8_t> rgba, std::uint32_t width,
                           std::uint32_t height);

/// The material category of a surface from its statistics and its surface
/// type flags (Base1ClipMap, Translucent and Luminous are consulted). Rules
/// are tried in a fixed order and the first that holds decides; a NaN
/// statistic fails every comparison it takes part in, so it falls through
/// towards Generic.
SurfaceCategory classify(const SurfaceStats& stats, std::uint32_t surface_type);

}  // namespace quorvane
