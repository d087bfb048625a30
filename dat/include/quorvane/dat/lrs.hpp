#pragma once
// LRS, the small LZ-style compression of the retail DAT container.
//
// A block is a u32 decompressed size S (little-endian) followed by a token
// stream. A flags byte governs the next eight tokens, most significant bit
// first: a clear bit is a literal (one byte copied to the output), a set bit
// a back-reference of two bytes b0, b1 with distance b0 | ((b1 & 0xF0) << 4)
// (1 to 4095) and length (b1 & 0x0F) + 2 (2 to 17), copied byte by byte from
// that far behind the end of the output, so a distance shorter than the
// length repeats the last bytes. A distance of 0 ends the stream.

#include <cstdint>
#include <span>
#include <vector>

namespace quorvane {

/// Decompresses one LRS block. Never fails and never reads outside its
/// input or writes more than S bytes:
/// - an input shorter than 4 bytes is returned unchanged;
/// - S = 0 or an empty token stream gives an empty output;
/// - a stream that ends early (or holds a back-reference before any byte has
///   been produced) gives the bytes produced so far;
/// - a back-reference reaching before the first output byte copies the first
///   output byte for the missing positions.
/// Memory is reserved for min(S, what the stream could expand to), so a
/// lying S cannot force a large allocation. Safe on untrusted input.
std::vector<std::uint8_t> decompress_lrs(std::span<const std::uint8_t> input);

}  // namespace quorvane
