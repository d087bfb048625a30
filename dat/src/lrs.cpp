#include "quorvane/dat/lrs.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quorvane {

namespace {

// The most output a token stream of `stream_size` bytes can produce: every
// two bytes a 17-byte back-reference (flags bytes only lower the figure).
std::uint64_t max_expansion(std::size_t stream_size) {
  return std::uint64_t{stream_size} / 2 * 17 + stream_size % 2;
}

// Scratch room after the output's end, so that copies may move whole words
// past the bytes they produce; the output is cut back at the end.
constexpr std::size_t SLACK = 32;

// Appends `length` (at most 17) bytes copied from `distance` bytes behind
// the end `n`, byte by byte in effect: a distance below the length repeats
// the last bytes, and positions before the first byte read the first byte.
// Whole words may be written up to 17 bytes past `n`; `o` has that room.
inline void copy_back(std::uint8_t* o, std::size_t n, std::size_t distance, std::size_t length) {
  if (distance > n) {
    for (std::size_t k = 0; k < length; ++k, ++n) o[n] = o[n >= distance ? n - distance : 0];
    return;
  }
  const std::uint8_t* src = o + n - distance;
  std::uint8_t* dst = o + n;
  // Each word read below lies in bytes already produced when it is read.
  if (distance >= 8) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + 8, src + 8, 8);
    dst[16] = src[16];
  } else if (distance == 1) {
    std::memset(dst, src[0], 17);
  } else {
    // Distances 2 to 7: the first four bytes one at a time, then the next
    // four from where the repeating pattern lines up again; after that the
    // source is moved back by whole periods to trail by at least a word.
    static constexpr std::size_t realign[8] = {0, 0, 2, 1, 0, 4, 4, 4};
    static constexpr std::ptrdiff_t trail[8] = {0, 0, 0, -1, -4, 1, 2, 3};
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    dst[3] = src[3];
    src += realign[distance];
    std::memcpy(dst + 4, src, 4);
    src -= trail[distance];
    std::memcpy(dst + 8, src, 8);
    dst[16] = src[8];
  }
}

}  // namespace

std::vector<std::uint8_t> decompress_lrs(std::span<const std::uint8_t> input) {
  if (input.size() < 4) return {input.begin(), input.end()};
  std::uint32_t declared = 0;
  std::memcpy(&declared, input.data(), 4);
  const auto stream = input.subspan(4);
  if (declared == 0 || stream.empty()) return {};

  // Never more than the stream could expand to, whatever the declared size.
  const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(declared, max_expansion(stream.size())));
  std::vector<std::uint8_t> out;
  out.resize(limit + SLACK);
  std::uint8_t* const o = out.data();
  const std::uint8_t* const s = stream.data();
  const std::size_t end = stream.size();
  std::size_t i = 0;
  std::size_t n = 0;

  while (i < end) {
    const unsigned flags = s[i++];
    // Fast path: eight tokens whose bytes are all present and whose output
    // fits, with no back-reference before the first byte; no checks inside.
    // A run of clear flag bits is a run of literals, copied as one word: that
    // word may start after seven back-references (14 bytes) and reads 8, so
    // 22 stream bytes must remain, not just the 16 the tokens can take.
    if (end - i >= 22 && limit - n >= 8 * 17 && n > 0) {
      std::uint32_t pending = flags << 24;  // the next token's flag in the top bit
      unsigned tokens = 8;
      bool stopped = false;
      for (;;) {
        const unsigned literals = std::min<unsigned>(static_cast<unsigned>(std::countl_zero(pending)), tokens);
        std::memcpy(o + n, s + i, 8);
        n += literals;
        i += literals;
        tokens -= literals;
        if (tokens == 0) break;
        pending <<= literals + 1;
        --tokens;
        const std::size_t distance = s[i] | ((s[i + 1] & 0xF0u) << 4);
        const std::size_t length = (s[i + 1] & 0x0Fu) + 2;
        if (distance == 0) {
          stopped = true;
          break;
        }
        i += 2;
        copy_back(o, n, distance, length);
        n += length;
        if (tokens == 0) break;
      }
      if (stopped) break;
      continue;
    }
    // Careful path near the ends of the stream or the output.
    bool stopped = false;
    for (unsigned mask = 0x80; mask != 0 && !stopped; mask >>= 1) {
      if ((flags & mask) != 0) {
        if (end - i < 2) {
          stopped = true;
          break;
        }
        const std::size_t distance = s[i] | ((s[i + 1] & 0xF0u) << 4);
        // The end marker, or no byte to copy from yet.
        if (distance == 0 || n == 0) {
          stopped = true;
          break;
        }
        i += 2;
        const std::size_t length = std::min<std::size_t>((s[i - 1] & 0x0Fu) + 2, limit - n);
        copy_back(o, n, distance, length);
        n += length;
      } else {
        if (i >= end) {
          stopped = true;
          break;
        }
        o[n++] = s[i++];
      }
      if (n >= limit) stopped = true;
    }
    if (stopped) break;
  }
  out.resize(std::min(n, limit));
  return out;
}

}  // namespace quorvane
