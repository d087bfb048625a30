/*
 * Compresses a byte span into a 4-byte little-endian length header followed by groups of one flags
 * byte and up to eight tokens. Each token is either a literal byte or a two-byte back reference,
 * found through hash chains over 3-byte prefixes.
 */
#include "quorvane/testing/lrs_encoder.hpp"

#include <algorithm>

namespace quorvane::testing {

namespace {

// Distances must fit in 12 bits and lengths, stored minus 2, in 4 bits.
constexpr std::size_t WINDOW = 4095;
constexpr std::size_t MIN_MATCH = 3;  // what the prefix hash can find
constexpr std::size_t MAX_MATCH = 17;
constexpr std::size_t CHAIN_DEPTH = 32;
constexpr unsigned MAX_HASH_BITS = 14;
constexpr std::uint32_t NONE = 0xFFFFFFFF;

std::size_t prefix_hash(const std::uint8_t* p, unsigned bits) {
  const std::uint32_t v = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
  // Multiplicative hashing that keeps the top `bits` bits of the product.
  return (v * 2654435761u) >> (32 - bits);
}

// Emits tokens eight to a flags byte.
class TokenWriter {
 public:
  // The writer keeps an index rather than a pointer to the flags byte, because appending to `out`
  // may reallocate it.
  explicit TokenWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void literal(std::uint8_t b) {
    begin_token(false);
    out_.push_back(b);
  }
  void back_reference(std::size_t distance, std::size_t length) {
    begin_token(true);
    out_.push_back(static_cast<std::uint8_t>(distance & 0xFF));
    // Distance bits 8 to 11 go in the high nibble of the second byte. For example, distance 0x123
    // with length 5 gives 0x23 then 0x13.
    out_.push_back(static_cast<std::uint8_t>(((distance >> 4) & 0xF0) | (length - 2)));
  }

 private:
  void begin_token(bool set) {
    if (mask_ == 0) {
      flags_at_ = out_.size();
      out_.push_back(0);
      mask_ = 0x80;
    }
    // Flags fill from the high bit down, and literals leave their bit clear.
    if (set) out_[flags_at_] |= static_cast<std::uint8_t>(mask_);
    mask_ >>= 1;
  }
  std::vector<std::uint8_t>& out_;
  std::size_t flags_at_ = 0;
  unsigned mask_ = 0;
};

}  // namespace

std::vector<std::uint8_t> encode_lrs(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  // Reserves for the all-literal worst case: header, data and one flags byte per eight tokens.
  out.reserve(4 + data.size() + data.size() / 8 + 1);
  const auto size = static_cast<std::uint32_t>(data.size());
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(size >> (8 * k)));

  // The hash table grows with the input up to 2^14 slots, so small inputs
  // stay cheap to encode.
  unsigned bits = 4;
  while (bits < MAX_HASH_BITS && (std::size_t{1} << bits) < data.size()) ++bits;
  std::vector<std::uint32_t> head(std::size_t{1} << bits, NONE);
  std::vector<std::uint32_t> previous(data.size(), NONE);
  const auto insert = [&](std::size_t pos) {
    // The last two positions are skipped because the hash reads three bytes.
    if (pos + MIN_MATCH > data.size()) return;
    auto& slot = head[prefix_hash(&data[pos], bits)];
    previous[pos] = slot;
    slot = static_cast<std::uint32_t>(pos);
  };

  TokenWriter tokens(out);
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t best_length = 0;
    std::size_t best_distance = 0;
    const std::size_t limit = std::min(MAX_MATCH, data.size() - pos);
    if (limit >= MIN_MATCH) {
      // Chains run from newest to oldest, so distances only grow and the walk stops at the window
      // limit.
      std::uint32_t candidate = head[prefix_hash(&data[pos], bits)];
      for (std::size_t depth = 0; depth < CHAIN_DEPTH && candidate != NONE; ++depth) {
        const std::size_t distance = pos - candidate;
        if (distance > WINDOW) break;
        // A hash collision just yields a short match. Candidates may overlap the current position,
        // giving run copies such as distance 1.
        std::size_t length = 0;
        while (length < limit && data[candidate + length] == data[pos + length]) ++length;
        if (length > best_length) {
          best_length = length;
          best_distance = distance;
          if (length == limit) break;
        }
        candidate = previous[candidate];
      }
    }
    if (best_length >= MIN_MATCH) {
      tokens.back_reference(best_distance, best_length);
      // Every covered position is inserted so that later matches can start inside this one.
      for (std::size_t k = 0; k < best_length; ++k) insert(pos + k);
      pos += best_length;
    } else {
      tokens.literal(data[pos]);
      insert(pos);
      ++pos;
    }
  }
  return out;
}

}  // namespace quorvane::testing
