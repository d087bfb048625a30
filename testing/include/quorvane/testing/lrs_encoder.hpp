#pragma once
// An LRS encoder for building test fixtures: the output decompresses with
// quorvane::decompress_lrs to exactly the input.

#include <cstdint>
#include <span>
#include <vector>

namespace quorvane::testing {

/// Encodes `data` as one LRS block: the u32 size, then flags bytes and
/// tokens. Greedy: at each position the longest back-reference (2 to 17
/// bytes, distance 1 to 4095) found along a short hash chain of 3-byte
/// prefixes is taken, else a literal. Deterministic; linear in the input.
std::vector<std::uint8_t> encode_lrs(std::span<const std::uint8_t> data);

}  // namespace quorvane::testing
