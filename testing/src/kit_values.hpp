#pragma once
// Small value helpers shared by the kit's generators: random draws in plain
// modulo arithmetic (the same fixtures on every platform and standard
// library), appending a little-endian word or bytes, and a frame at a point.

#include <cstdint>
#include <random>
#include <vector>

#include "quorvane/dat/graphics.hpp"

namespace quorvane::testing {

/// A draw in [0, n); 0 when n is 0.
inline std::uint32_t below(std::mt19937& rng, std::uint32_t n) {
  return n == 0 ? 0 : static_cast<std::uint32_t>(rng() % n);
}

/// A draw in [lo, hi].
inline std::uint32_t between(std::mt19937& rng, std::uint32_t lo, std::uint32_t hi) {
  return lo + static_cast<std::uint32_t>(rng() % (std::uint64_t{hi} - lo + 1));
}

/// Appends `v` little-endian.
inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

/// Appends `bytes`.
inline void append_bytes(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

/// A frame at (x, y, z), not rotated.
inline Frame at(float x, float y, float z) { return Frame{Vector3{x, y, z}, Quaternion{}}; }

}  // namespace quorvane::testing
