#include "quorvane/dat/lrs.hpp"

#include <algorithm>
#include <cstring>

namespace quorvane {

namespace {

// The most output a token stream of `stream_size` bytes can produce: every
// two bytes a 17-byte back-reference (flags bytes only lower the figure).
std::uint64_t max_expansion(std::size_t stream_size) {
  return std::uint64_t{stream_size} / 2 * 17 + stream_size % 2;
}

}  // namespace

std::vector<std::uint8_t> decompress_lrs(std::span<const std::uint8_t> input) {
  if (input.size() < 4) return {input.begin(), input.end()};
  std::uint32_t declared = 0;
  std::memcpy(&declared, input.data(), 4);
  const auto stream = input.subspan(4);
  if (declared == 0 || stream.empty()) return {};

  const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(declared, max_expansion(stream.size())));
  std::vector<std::uint8_t> out(limit);
  std::uint8_t* const o = out.data();
  const std::uint8_t* const s = stream.data();
  const std::size_t end = stream.size();
  std::size_t i = 0;
  std::size_t n = 0;
  unsigned flags = 0;
  unsigned mask = 0;

  while (i < end) {
    if (mask == 0) {
      flags = s[i++];
      mask = 0x80;
      // Eight literals in a row: copy them at once.
      if (flags == 0 && end - i >= 8 && limit - n >= 8) {
        std::memcpy(o + n, s + i, 8);
        i += 8;
        n += 8;
        mask = 0;
        if (n >= limit) break;
        continue;
      }
      if (i >= end) break;
    }
    if ((flags & mask) != 0) {
      if (end - i < 2) break;
      const unsigned b0 = s[i];
      const unsigned b1 = s[i + 1];
      const std::size_t distance = b0 | ((b1 & 0xF0u) << 4);
      // No byte to copy from yet, or the end marker.
      if (distance == 0 || n == 0) break;
      i += 2;
      const std::size_t length = std::min<std::size_t>((b1 & 0x0Fu) + 2, limit - n);
      if (distance >= length && distance <= n) {
        std::memcpy(o + n, o + n - distance, length);
        n += length;
      } else {
        // A run (the copy overlaps what it produces) or a reach before the
        // first byte, which repeats the first byte.
        for (std::size_t k = 0; k < length; ++k, ++n) o[n] = o[n >= distance ? n - distance : 0];
      }
    } else {
      o[n++] = s[i++];
    }
    if (n >= limit) break;
    mask >>= 1;
  }
  out.resize(n);
  return out;
}

}  // namespace quorvane
