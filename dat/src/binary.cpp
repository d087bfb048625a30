/*
 * Reads and writes the archive's primitive encodings on top of BinReader and BinWriter: compressed
 * 30-bit integers, strings with 1-, 2-, 4-byte or 7-bit-group length prefixes, nibble-swapped
 * strings, hash table headers and a 28-bit string hash. Each reader takes its bytes in order from
 * the reader's current position and returns a ReadResult, so a short or malformed input surfaces
 * as an error rather than a partial value. Text goes through decode_text on the way in and
 * encode_windows1252 on the way out.
 */
#include "quorvane/dat/binary.hpp"

#include <fmt/format.h>

#include "quorvane/dat/text.hpp"

namespace quorvane {

// The count arrives signed, so a negative value is reported as an assertion at the position where
// it was read.
BinReadError negative_count(std::uint64_t position, std::int64_t count) {
  return BinReadError::assertion(position, fmt::format("count {} out of range of usize", count));
}

BinReadError length_mismatch(const BinWriter& w, std::string_view record, std::string_view field,
                             std::uint64_t actual, std::uint64_t expected, std::string_view rule) {
  // The error carries the writer's position, so a write-side mismatch is reported in the same form
  // as a read failure.
  return BinReadError::custom(w.position(), fmt::format("cannot write {}: {} holds {} entries where {} are stored ({})",
                                                        record, field, actual, expected, rule));
}

ReadResult<std::uint32_t> read_compressed_u32(BinReader& r) {
  // The top bits of the first byte choose the width: below 0x80 it is one byte, 10xxxxxx adds one
  // more byte, and 11xxxxxx adds a u16. Example: 0x81 0x23 gives (0x01 << 8) | 0x23 = 0x123.
  QV_TRY(const std::uint8_t b0, r.read_u8());
  if (b0 < 0x80) return b0;
  QV_TRY(const std::uint8_t b1, r.read_u8());
  if ((b0 & 0x40) == 0) return (std::uint32_t{b0} & 0x3F) << 8 | b1;
  QV_TRY(const std::uint16_t low, r.read_u16());
  return (std::uint32_t{b0} & 0x3F) << 24 | std::uint32_t{b1} << 16 | low;
}

ReadResult<void> write_compressed_u32(BinWriter& w, std::uint32_t value) {
  // Two marker bits leave 6 + 8 + 16 = 30 bits, so any value from 0x40000000 up cannot be encoded.
  if (value >= 0x40000000) {
    return std::unexpected(
        BinReadError::custom(w.position(), "u32 value too large for compressed format (>30 bits)"));
  }
  if (value < 0x80) {
    w.write_u8(static_cast<std::uint8_t>(value));
  } else if (value <= 0x3FFF) {
    // Example: 0x123 is written as 0x81 then 0x23, which read_compressed_u32 turns back into
    // 0x123.
    w.write_u8(static_cast<std::uint8_t>((value >> 8) | 0x80));
    w.write_u8(static_cast<std::uint8_t>(value & 0xFF));
  } else {
    w.write_u8(static_cast<std::uint8_t>((value >> 24) | 0xC0));
    w.write_u8(static_cast<std::uint8_t>((value >> 16) & 0xFF));
    w.write_u16(static_cast<std::uint16_t>(value & 0xFFFF));
  }
  return {};
}

namespace {

// The text bytes of a string whose length is already read.
ReadResult<std::span<const std::uint8_t>> take_text(BinReader& r, std::uint64_t length) {
  // Checking the remaining bytes first turns a length prefix larger than the data into an
  // end-of-file error instead of an oversized read.
  if (r.remaining() < length) return r.fail_eof();
  return r.read_bytes(static_cast<std::size_t>(length));
}

}  // namespace

ReadResult<std::string> read_pstring(BinReader& r, int length_width) {
  std::uint64_t length = 0;
  // Only prefix widths of 1, 2 and 4 are accepted; any other width fails before a byte is
  // consumed.
  switch (length_width) {
    case 1: {
      QV_TRY(length, r.read_u8());
      break;
    }
    case 2: {
      QV_TRY(length, r.read_u16());
      break;
    }
    case 4: {
      QV_TRY(length, r.read_u32());
      break;
    }
    default: return std::unexpected(BinReadError::assertion(r.position(), "Unsupported PString length size"));
  }
  QV_TRY(const auto bytes, take_text(r, length));
  return decode_text(bytes);
}

ReadResult<std::string> read_aligned_pstring(BinReader& r) {
  QV_TRY(auto text, read_pstring(r, 2));
  // Skipping to the next 4-byte boundary after the text mirrors pad4 in write_aligned_pstring, so
  // the field after it lines up.
  r.align4();
  return text;
}

void write_aligned_pstring(BinWriter& w, std::string_view text) {
  // The prefix counts encoded bytes, not characters of the UTF-8 input.
  const std::string bytes = encode_windows1252(text);
  w.write_u16(static_cast<std::uint16_t>(bytes.size()));
  w.write_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  w.pad4();
}

ReadResult<std::string> read_dotnet_string(BinReader& r) {
  std::uint64_t length = 0;
  // The length comes in 7-bit groups, low group first, and a set top bit means more follow.
  // Example: 0x96 0x01 gives 0x16 | (1 << 7) = 150. A fifth byte that still has its top bit set is
  // rejected.
  for (int group = 0; group < 5; ++group) {
    QV_TRY(const std::uint8_t b, r.read_u8());
    if (group == 4 && (b & 0x80) != 0) {
      return std::unexpected(BinReadError::assertion(r.position(), "invalid .NET BinaryReader string length"));
    }
    length |= std::uint64_t{b & 0x7Fu} << (7 * group);
    if ((b & 0x80) == 0) break;
  }
  QV_TRY(const auto bytes, take_text(r, length));
  return decode_text(bytes);
}

ReadResult<std::string> read_obfuscated_string(BinReader& r) {
  QV_TRY(const std::uint16_t length, r.read_u16());
  QV_TRY(const auto bytes, take_text(r, length));
  std::vector<std::uint8_t> swapped(bytes.begin(), bytes.end());
  // Swaps each byte's nibbles before decoding, so 0x4A becomes 0xA4.
  for (auto& b : swapped) b = static_cast<std::uint8_t>((b << 4) | (b >> 4));
  return decode_text(swapped);
}

ReadResult<std::uint16_t> read_hash_table_header(BinReader& r) {
  QV_TRY(const std::uint16_t entries, r.read_u16());
  // The bucket count is read only so that the reader ends up past the 4-byte header.
  QV_TRY([[maybe_unused]] const std::uint16_t buckets, r.read_u16());
  return entries;
}

std::uint32_t string_hash(std::string_view text) {
  const std::string bytes = encode_windows1252(text);
  std::uint32_t h = 0;
  for (char c : bytes) {
    // Bytes at or above 0x80 are sign-extended, so 0xE9 is mixed in as 0xFFFFFFE9 and sets the
    // high bits.
    const auto sign_extended = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    // Example: "AB" gives 0x41, then rotl(0x41, 4) ^ 0x42 = 0x452. The final mask keeps the low 28
    // bits.
    h = std::rotl(h, 4) ^ sign_extended;
  }
  return h & 0x0FFFFFFF;
}

}  // namespace quorvane
