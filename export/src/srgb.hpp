#pragma once
// Colours for glTF: its colour factors and vertex colours are linear, the
// game's colours sRGB bytes.

#include <cmath>
#include <cstdint>

namespace quorvane {

/// An sRGB byte as a linear colour value in 0..1.
inline float srgb_to_linear(std::uint8_t byte) {
  const float c = static_cast<float>(byte) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

}  // namespace quorvane
